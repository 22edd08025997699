/*
 * Layers three settings documents into two dictionaries, the defaults and the effective settings,
 * and keeps both beside the documents they came from. Load forms the paths and reads the files,
 * LoadDocuments takes parsed documents instead, and both hand over to Build, which stores its
 * results only after everything in it has succeeded. Section reads then come from the dictionaries
 * or the kept documents, and Save updates and writes the ".setting" document alone. Reading and
 * saving need a successful load first, and both loaders begin with Reset.
 */
#include "tessory/configurationsettings.h"

#include "platform/win32/text.h"
#include "shared/pooled.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/configdocument.h"
#include "tessory/hostfilename.h"
#include "tessory/settingslist.h"
#include "tessory/xmlelement.h"

namespace {

// Indexed by FileIndex, so the order must stay that of kConfig, kCustom and kSetting.
constexpr const wchar_t* kExtensions[CConfigurationSettings::kFileCount] = {L".config", L".custom", L".setting"};

HRESULT NewDictionary(const CSettingsList& from, CQKPtr<IStringDictionary>& out) {
  CQKPtr<IStringDictionary> d;
  HRESULT hr = CreateStringDictionary(d.Put());
  if (SUCCEEDED(hr)) hr = from.CopyTo(d.Get());
  // `out` is assigned only after both the creation and the copy succeed, so a failure leaves the
  // caller's pointer as it was.
  if (SUCCEEDED(hr)) out = std::move(d);
  return hr;
}

// Opens one file: a missing one (or a directory) is a new empty document; an
// existing one must load with its declaration and have the right root.
HRESULT OpenDocument(const std::wstring& path, CQKPtr<IXmlElementX>& out) {
  CQKPtr<IXmlElementX> document;
  if (hostfile::StateOf(path) == hostfile::PathState::kMissing) {
    HRESULT hr = configdoc::NewDocument(document.Put());
    if (FAILED(hr)) return hr;
  } else {
    HRESULT hr = CreateXmlElement(document.Put());
    if (FAILED(hr)) return hr;
    hr = document->LoadFromFile(path.c_str(), true);
    if (FAILED(hr)) return hr;
  }
  out = std::move(document);
  return S_OK;
}

}  // namespace

HRESULT CConfigurationSettings::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IConfigurationSettings>(this, iid, out);
}

// Only stores the base. Documents and paths already loaded stay in use until the next load, so a
// Save in between still writes to the old path.
HRESULT CConfigurationSettings::SetFileName(const wchar_t* base) {
  m_base = base ? base : L"";
  return S_OK;
}

HRESULT CConfigurationSettings::Reset() {
  // Moved out first, released after: nothing half-reset is seen meanwhile.
  CQKPtr<IXmlElementX> documents[kFileCount];
  for (int i = 0; i < kFileCount; ++i) {
    documents[i] = std::move(m_documents[i]);
    m_paths[i].clear();
  }
  // Emptying the dictionaries is what makes Loaded() false. m_base is kept on purpose: Load calls
  // Reset before it forms its paths from that base.
  CQKPtr<IStringDictionary> defaults = std::move(m_defaults);
  CQKPtr<IStringDictionary> settings = std::move(m_settings);
  return S_OK;
}

HRESULT CConfigurationSettings::Load() {
  Reset();
  std::wstring paths[kFileCount];
  for (int i = 0; i < kFileCount; ++i) {
    const HRESULT hr = hostfile::FormFileName(m_base, kExtensions[i], paths[i]);
    if (FAILED(hr)) return hr;
  }
  // Everything is opened into locals, so a failure at any file leaves the object reset rather than
  // partly loaded.
  CQKPtr<IXmlElementX> documents[kFileCount];
  for (int i = 0; i < kFileCount; ++i) {
    HRESULT hr = OpenDocument(paths[i], documents[i]);
    if (SUCCEEDED(hr)) hr = configdoc::CheckRoot(documents[i].Get());
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = Build(documents);
  if (FAILED(hr)) return hr;
  // Paths are stored only after Build succeeds, because a non-empty ".setting" path is what allows
  // Save to write.
  for (int i = 0; i < kFileCount; ++i) m_paths[i] = std::move(paths[i]);
  return S_OK;
}

HRESULT CConfigurationSettings::LoadDocuments(IXmlElementX* const (&given)[kFileCount]) {
  // This also clears m_paths, and nothing below fills them again, so Save returns E_UNEXPECTED
  // after this call even if an earlier Load had formed paths.
  Reset();
  CQKPtr<IXmlElementX> documents[kFileCount];
  for (int i = 0; i < kFileCount; ++i) {
    HRESULT hr = S_OK;
    if (given[i] != nullptr) {
      // The given object itself is kept, not a clone, so changes made to it later show in sections
      // read from the documents.
      documents[i] = CQKPtr<IXmlElementX>(given[i]);
    } else {
      hr = configdoc::NewDocument(documents[i].Put());
    }
    if (SUCCEEDED(hr)) hr = configdoc::CheckRoot(documents[i].Get());
    if (FAILED(hr)) return hr;
  }
  return Build(documents);
}

// Applies the main sections: ".config" and ".custom" make the defaults, and
// the effective settings are the defaults with ".setting" applied over them.
HRESULT CConfigurationSettings::Build(CQKPtr<IXmlElementX> (&documents)[kFileCount]) {
  CSettingsList list;
  configdoc::ApplySections(documents[kConfig].Get(), configdoc::kAppSettings, list);
  configdoc::ApplySections(documents[kCustom].Get(), configdoc::kAppSettings, list);
  CQKPtr<IStringDictionary> defaults;
  // The defaults must be copied out here, before ".setting" goes into the same list. With a=1 in
  // ".config", a=2 in ".custom" and a=3 in ".setting", the defaults hold a=2 and the settings a=3.
  HRESULT hr = NewDictionary(list, defaults);
  if (FAILED(hr)) return hr;
  configdoc::ApplySections(documents[kSetting].Get(), configdoc::kAppSettings, list);
  CQKPtr<IStringDictionary> settings;
  hr = NewDictionary(list, settings);
  if (FAILED(hr)) return hr;
  // Nothing from here on can return a failure, so documents and dictionaries always change
  // together.
  for (int i = 0; i < kFileCount; ++i) m_documents[i] = std::move(documents[i]);
  m_defaults = std::move(defaults);
  m_settings = std::move(settings);
  return S_OK;
}

HRESULT CConfigurationSettings::PrepareSettingDocument(IXmlElementX** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!Loaded()) return E_UNEXPECTED;
  IXmlElementX* document = m_documents[kSetting].Get();
  // Works on the held document, not on a copy, so the caller receives the object's own document
  // with one added reference.
  const HRESULT hr = configdoc::WriteChanges(document, m_defaults.Get(), m_settings.Get());
  if (FAILED(hr)) return hr;
  document->AddRef();
  *out = document;
  return S_OK;
}

HRESULT CConfigurationSettings::Save() {
  // Without a path from Load (documents given directly) there is nowhere to write.
  if (!Loaded() || m_paths[kSetting].empty()) return E_UNEXPECTED;
  CQKPtr<IXmlElementX> document;
  const HRESULT hr = PrepareSettingDocument(document.Put());
  if (FAILED(hr)) return hr;
  return document->SaveToFile(m_paths[kSetting].c_str(), true);
}

// Hands out the live dictionary, so what a caller sets in it is what Save passes on and what
// GetSection clones for the main section.
HRESULT CConfigurationSettings::GetSettings(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!Loaded()) return E_UNEXPECTED;
  *out = CQKPtr<IStringDictionary>(m_settings).Detach();
  return S_OK;
}

HRESULT CConfigurationSettings::GetDefaults(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!Loaded()) return E_UNEXPECTED;
  *out = CQKPtr<IStringDictionary>(m_defaults).Detach();
  return S_OK;
}

HRESULT CConfigurationSettings::ReadSection(const wchar_t* name, const QKIID& iid, void** out, int files,
                                            IStringDictionary* main) {
  if (out == nullptr || name == nullptr) return E_INVALIDARG;
  // This must come before any use of `main`, which is null while nothing is loaded.
  if (!IsEqualQKIID(iid, IStringDictionary::Iid()) || !Loaded()) return E_UNEXPECTED;
  CQKPtr<IStringDictionary> result;
  // The main section is cloned from the live dictionary, so unsaved changes show in it, but edits
  // to the clone do not reach back. Other sections are gathered from the documents anew on each
  // call, in file order.
  if (platform::EqualsFoldAZ(std::wstring_view(name), std::wstring_view(configdoc::kAppSettings))) {
    const HRESULT hr = main->Clone(result.Put());
    if (FAILED(hr)) return hr;
  } else {
    CSettingsList list;
    for (int i = 0; i < files; ++i) configdoc::ApplySections(m_documents[i].Get(), name, list);
    const HRESULT hr = NewDictionary(list, result);
    if (FAILED(hr)) return hr;
  }
  *out = result.Detach();
  return S_OK;
}

HRESULT CConfigurationSettings::GetSection(const wchar_t* name, const QKIID& iid, void** out) {
  return ReadSection(name, iid, out, kFileCount, m_settings.Get());
}

HRESULT CConfigurationSettings::GetDefaultSection(const wchar_t* name, const QKIID& iid, void** out) {
  // kCustom + 1 is 2, so files 0 and 1 are read and ".setting" stays out.
  return ReadSection(name, iid, out, kCustom + 1, m_defaults.Get());
}

HRESULT CreateConfigurationSettings(IConfigurationSettings** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CConfigurationSettings>().Detach();
  return S_OK;
}
