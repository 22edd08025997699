// CInfoWrapperBase: what the control's channel and station wrappers share.
// A wrapper holds the kernel information record of its entity (made on
// first need through the session's factory), the kernel entity made from it
// once the record has an end point (IGlobal::CreateChannel or
// CreateStation), and a link to the session that registered it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/endpoint.h"
#include "shared/ientityobjects.h"
#include "shared/iinformation.h"
#include "shared/istravonfactory.h"
#include "shared/qkptr.h"
#include "zeptractrl/session/kernelsession.h"

class CInfoWrapperBase {
 public:
  CInfoWrapperBase(const CInfoWrapperBase&) = delete;
  CInfoWrapperBase& operator=(const CInfoWrapperBase&) = delete;

  // The session this wrapper belongs to; null before it is attached and
  // after the session closed.
  CKernelSession* Session() const { return m_link ? m_link->session : nullptr; }
  void AttachSession(CKernelSession* session) { m_link = session ? session->Link() : nullptr; }
  void DetachSession() { m_link.reset(); }

  // Texts owned by the information record; null without a record.
  const wchar_t* GetName() const;
  const wchar_t* GetId() const;
  // The record is made first when there is none (false when it cannot be).
  bool SetName(const wchar_t* name);
  bool SetId(const wchar_t* id);

  // The record's end point; the null end point without a record. A wrapper
  // has an end point when its mode is not EPM_NONE.
  ModeEndPoint GetEndPoint() const;
  bool HasEndPoint() const { return GetEndPoint().mode != EPM_NONE; }
  // Sets the end point (making the record when needed); a changed end point
  // re-creates the kernel entity at once.
  void SetEndPoint(const ModeEndPoint& endPoint);
  // Takes `info` (a reference held) in place of the record; a changed end
  // point re-creates the entity.
  void SetInformation(IInformationBase* info);
  IInformationBase* GetInformation() const { return m_info.Get(); }
  bool HasInformation() const { return static_cast<bool>(m_info); }

  // The kernel entity (borrowed), made now when there is none and the
  // wrapper has an end point; null otherwise.
  IQKUnknown* GetEntity();

  // The record's link dictionary: the count (-1 without a record), and key
  // and value by index (null when out of range).
  int32_t GetLinkCount() const;
  const wchar_t* GetLinkKey(int32_t index) const;
  const wchar_t* GetLinkValue(int32_t index) const;
  // A value of the record's attribute dictionary; null when absent.
  const wchar_t* GetAttribute(const wchar_t* name) const;

 protected:
  CInfoWrapperBase() = default;
  // Closes and releases the entity, then releases the record.
  virtual ~CInfoWrapperBase();

  // A new empty record of the wrapper's kind through the session's factory.
  virtual CQKPtr<IInformationBase> CreateInformation() = 0;
  // Makes the entity from the record when it has an end point.
  virtual void CreateEntity() = 0;
  // Stops and releases every query the wrapper started.
  virtual void ReleaseQueries() = 0;

  // A new empty record made by the session's factory with `create`; null
  // without a session or factory, or when the factory fails.
  template <class Info>
  CQKPtr<IInformationBase> MakeInformation(HRESULT (IStravonFactory::*create)(Info**)) {
    CKernelSession* session = Session();
    if (session == nullptr || session->GetFactory() == nullptr) return nullptr;
    CQKPtr<Info> info;
    if (FAILED((session->GetFactory()->*create)(info.Put()))) return nullptr;
    return CQKPtr<IInformationBase>(std::move(info));
  }
  // Makes the entity from the record (as `Info`) with the session's global
  // object's `create`, when the record has an end point; nothing otherwise.
  template <class Info, class Entity>
  void MakeEntity(HRESULT (IGlobal::*create)(Info*, Entity**)) {
    CKernelSession* session = Session();
    if (!m_info || !HasEndPoint() || session == nullptr || session->GetGlobal() == nullptr) return;
    CQKPtr<Info> info;
    if (FAILED(m_info->QueryInterface(Info::Iid(), info.PutVoid())) || !info) return;
    CQKPtr<Entity> entity;
    if (FAILED((session->GetGlobal()->*create)(info.Get(), entity.Put())) || !entity) return;
    m_entity = CQKPtr<IQKUnknown>(std::move(entity));
  }
  // The ids for taking `info`: true when the wrapper stands under a
  // placeholder id and the record brings a real one (both given back).
  static bool BringsRealId(IInformationBase* info, const wchar_t* currentId, std::wstring* oldId,
                           std::wstring* newId);

  // Makes the record when there is none; false when it cannot be made.
  bool EnsureInformation();
  // After a changed end point: queries ended, old entity closed, new one made.
  void RecreateEntity();
  void CloseEntity();

  CQKPtr<IInformationBase> m_info;
  CQKPtr<IQKUnknown> m_entity;
  std::shared_ptr<SessionLink> m_link;
};
