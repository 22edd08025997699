// IConfigurationSettings: layered key-value settings in three XML files named
// by one base path with ".config", ".custom" and ".setting" appended. The
// first two hold the defaults (".custom" over ".config"); the third holds what
// the user changed. Only changes against the defaults are written back, into
// the ".setting" file.
//
// Each file, when present, is an XML document with a declaration and the root
// element "configuration". Under the root, every element named like a section
// ("appSettings" is the main one) is applied in document order: its "add"
// (key, value) children set a key, "remove" (key) removes one, "clear"
// removes all. Names compare folding A-Z only.
#pragma once

#include "shared/qkunknown.h"

struct IStringDictionary;

struct IConfigurationSettings : IQKUnknown {
  QK_INTERFACE(IConfigurationSettings)

  // Stores the base path; null counts as "". Without a base path the files
  // sit beside the host program: its full file name (at most 260 characters)
  // with the extension appended after its own.
  virtual HRESULT SetFileName(const wchar_t* base) = 0;
  // Resets, forms the three paths, reads the files and builds the defaults
  // and the effective settings. A missing file counts as an empty document.
  // E_FAIL when no path can be formed or a file cannot be read or parsed
  // (or lacks its declaration), E_UNEXPECTED for a wrong root; after a
  // failure the object is left reset, as before its first Load.
  virtual HRESULT Load() = 0;
  // Writes the settings that differ from the defaults (and the removals of
  // default keys) into the ".setting" document and saves it. E_UNEXPECTED
  // before Load.
  virtual HRESULT Save() = 0;
  // Releases the documents and dictionaries; the base path stays.
  virtual HRESULT Reset() = 0;
  // The effective settings themselves (a reference added): what is changed
  // through them is what Save writes. E_UNEXPECTED before Load.
  virtual HRESULT GetSettings(IStringDictionary** out) = 0;
  // A new dictionary (`iid` must be IStringDictionary): for "appSettings" a
  // copy of the effective settings, for any other name the sections of that
  // name in all three files applied in order. E_UNEXPECTED before Load or for
  // another iid.
  virtual HRESULT GetSection(const wchar_t* name, const QKIID& iid, void** out) = 0;
  // The defaults themselves (a reference added). E_UNEXPECTED before Load.
  virtual HRESULT GetDefaults(IStringDictionary** out) = 0;
  // As GetSection, from the defaults and the ".config" and ".custom" files.
  virtual HRESULT GetDefaultSection(const wchar_t* name, const QKIID& iid, void** out) = 0;

 protected:
  ~IConfigurationSettings() = default;
};
