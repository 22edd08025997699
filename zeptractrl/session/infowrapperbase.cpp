/*
 * Keeps a kernel information record and the entity built from it in step. Getters read through the
 * record and give a null or default answer without one, while setters make the record on first
 * need. A new end point, whether set directly or brought by a replacement record, ends the
 * queries, closes the old entity and builds another. Derived classes supply the record, the entity
 * and the query clean-up through virtual calls.
 */
#include "zeptractrl/session/infowrapperbase.h"

#include "shared/ientityobjects.h"
#include "shared/istringdictionary.h"
#include "zeptractrl/placeholderid.h"

namespace {

// Closes a kernel entity through whichever entity interface it has.
void CloseEntityObject(IQKUnknown* entity) {
  if (entity == nullptr) return;
  CQKPtr<IQKUnknown> e(entity);
  // An entity that answers neither interface is released without a Close.
  if (CQKPtr<IChannel> c = e.Query<IChannel>()) {
    c->Close();
  } else if (CQKPtr<IStation> s = e.Query<IStation>()) {
    s->Close();
  }
}

}  // namespace

// The derived part is already gone here, so ReleaseQueries cannot be called; only the entity and
// the record are left to let go.
CInfoWrapperBase::~CInfoWrapperBase() {
  CloseEntity();
  m_info.Reset();
}

const wchar_t* CInfoWrapperBase::GetName() const {
  const wchar_t* name = nullptr;
  if (!m_info || FAILED(m_info->GetName(&name))) return nullptr;
  return name;
}

const wchar_t* CInfoWrapperBase::GetId() const {
  const wchar_t* id = nullptr;
  if (!m_info || FAILED(m_info->GetId(&id))) return nullptr;
  return id;
}

bool CInfoWrapperBase::SetName(const wchar_t* name) {
  if (!EnsureInformation()) return false;
  return SUCCEEDED(m_info->SetName(name));
}

bool CInfoWrapperBase::SetId(const wchar_t* id) {
  if (!EnsureInformation()) return false;
  return SUCCEEDED(m_info->SetId(id));
}

ModeEndPoint CInfoWrapperBase::GetEndPoint() const {
  ModeEndPoint endPoint = kNullModeEndPoint;
  if (!m_info || FAILED(m_info->GetEndPoint(&endPoint))) return kNullModeEndPoint;
  return endPoint;
}

void CInfoWrapperBase::SetEndPoint(const ModeEndPoint& endPoint) {
  if (!EnsureInformation()) return;
  // An equal end point returns early, so a running entity and its queries are not torn down for
  // nothing.
  if (GetEndPoint() == endPoint) return;
  m_info->SetEndPoint(&endPoint);
  RecreateEntity();
}

void CInfoWrapperBase::SetInformation(IInformationBase* info) {
  if (info == m_info.Get()) return;
  // Read before the swap, since GetEndPoint always asks the current record. With a null `info` the
  // new end point reads as null, so a wrapper that had one loses its entity.
  const ModeEndPoint old = GetEndPoint();
  m_info = CQKPtr<IInformationBase>(info);
  if (GetEndPoint() != old) RecreateEntity();
}

IQKUnknown* CInfoWrapperBase::GetEntity() {
  // A failed creation leaves m_entity null, so the next call tries again.
  if (!m_entity && HasEndPoint()) CreateEntity();
  return m_entity.Get();
}

int32_t CInfoWrapperBase::GetLinkCount() const {
  if (!m_info) return -1;
  CQKPtr<IStringDictionary> links;
  if (FAILED(m_info->GetLinks(links.Put())) || !links) return 0;
  return links->GetCount();
}

const wchar_t* CInfoWrapperBase::GetLinkKey(int32_t index) const {
  CQKPtr<IStringDictionary> links;
  if (!m_info || FAILED(m_info->GetLinks(links.Put())) || !links) return nullptr;
  if (index < 0 || index >= links->GetCount()) return nullptr;
  // The record keeps the dictionary, so the text outlives this reference.
  return links->GetKey(index);
}

const wchar_t* CInfoWrapperBase::GetLinkValue(int32_t index) const {
  CQKPtr<IStringDictionary> links;
  if (!m_info || FAILED(m_info->GetLinks(links.Put())) || !links) return nullptr;
  if (index < 0 || index >= links->GetCount()) return nullptr;
  return links->GetValue(index);
}

const wchar_t* CInfoWrapperBase::GetAttribute(const wchar_t* name) const {
  CQKPtr<IStringDictionary> attributes;
  if (name == nullptr || !m_info || FAILED(m_info->GetAttributes(attributes.Put())) || !attributes) return nullptr;
  if (!attributes->Exists(name)) return nullptr;
  return attributes->Get(name);
}

bool CInfoWrapperBase::EnsureInformation() {
  if (!m_info) m_info = CreateInformation();
  return static_cast<bool>(m_info);
}

void CInfoWrapperBase::RecreateEntity() {
  if (m_entity) {
    // Queries were started on the old entity, so they end before it closes.
    ReleaseQueries();
    CloseEntity();
  }
  CreateEntity();
}

void CInfoWrapperBase::CloseEntity() {
  // Moved out first, so m_entity is already empty while Close runs.
  CQKPtr<IQKUnknown> entity = std::move(m_entity);
  CloseEntityObject(entity.Get());
}

bool CInfoWrapperBase::BringsRealId(IInformationBase* info, const wchar_t* currentId, std::wstring* oldId,
                                    std::wstring* newId) {
  const wchar_t* newIdText = nullptr;
  if (FAILED(info->GetId(&newIdText)) || newIdText == nullptr) newIdText = L"";
  *newId = newIdText;
  *oldId = currentId ? currentId : L"";
  // Both ids are filled in even when the answer is false, as for a record whose id is still empty.
  return IsPlaceholderId(oldId->c_str()) && !newId->empty();
}
