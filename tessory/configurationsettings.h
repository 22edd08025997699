// CConfigurationSettings: layered settings over the ".config", ".custom" and
// ".setting" files of one base path.
#pragma once

#include <string>

#include "shared/iconfigurationsettings.h"
#include "shared/istringdictionary.h"
#include "shared/ixmlelementx.h"
#include "shared/qkptr.h"

class CConfigurationSettings : public IConfigurationSettings {
 public:
  QK_CLASS(CConfigurationSettings)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT SetFileName(const wchar_t* base) override;
  HRESULT Load() override;
  HRESULT Save() override;
  HRESULT Reset() override;
  HRESULT GetSettings(IStringDictionary** out) override;
  HRESULT GetSection(const wchar_t* name, const QKIID& iid, void** out) override;
  HRESULT GetDefaults(IStringDictionary** out) override;
  HRESULT GetDefaultSection(const wchar_t* name, const QKIID& iid, void** out) override;

  // The files in the order they apply.
  enum FileIndex { kConfig = 0, kCustom = 1, kSetting = 2, kFileCount = 3 };

  // Takes three parsed documents (null for a missing file) in place of the
  // files: checks their roots and builds the dictionaries as Load does. The
  // object is left reset on failure. Save then writes to the paths formed by
  // the last Load (none, so it fails, when there was none).
  HRESULT LoadDocuments(IXmlElementX* const (&documents)[kFileCount]);
  // The ".setting" document as Save would write it, without writing it.
  HRESULT PrepareSettingDocument(IXmlElementX** out);

 private:
  bool Loaded() const { return m_settings && m_defaults; }
  HRESULT Build(CQKPtr<IXmlElementX> (&documents)[kFileCount]);
  // A dictionary of the sections `name` of the first `files` documents, or a
  // copy of `main` for the main section.
  HRESULT ReadSection(const wchar_t* name, const QKIID& iid, void** out, int files, IStringDictionary* main);

  std::wstring m_base;
  std::wstring m_paths[kFileCount];
  CQKPtr<IXmlElementX> m_documents[kFileCount];
  CQKPtr<IStringDictionary> m_defaults;
  CQKPtr<IStringDictionary> m_settings;
};

// A new configuration settings object, not loaded, with its single reference
// (the caller owns it). E_INVALIDARG when `out` is null.
HRESULT CreateConfigurationSettings(IConfigurationSettings** out);
