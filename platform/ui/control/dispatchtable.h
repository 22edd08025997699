// The members a control offers by dispatch id: methods with typed arguments,
// properties with a getter and an optional setter, and the events it fires.
// Invoke checks the kind of call and the argument count, converts value
// arguments to the declared types (VariantChangeType), passes by-reference
// arguments of exactly the declared type as they are, and hands the handler
// the arguments in their natural order (first argument first).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"

class CDispatchTable {
 public:
  // `args` in natural order, of the declared types; `result` is empty on
  // entry and always non-null.
  using Method = std::function<HRESULT(std::vector<VARIANT>& args, VARIANT* result)>;
  using Getter = std::function<HRESULT(VARIANT* value)>;
  using Setter = std::function<HRESULT(const VARIANT& value)>;

  CDispatchTable() = default;
  CDispatchTable(const CDispatchTable&) = delete;
  CDispatchTable& operator=(const CDispatchTable&) = delete;

  // Each id and name (A-Z folded) is used once among methods and
  // properties; events have their own ids. False when taken.
  bool AddMethod(DISPID id, const wchar_t* name, std::vector<VARTYPE> params, Method method);
  bool AddProperty(DISPID id, const wchar_t* name, VARTYPE type, Getter get, Setter set = {});
  bool AddEvent(DISPID id, const wchar_t* name, std::vector<VARTYPE> params);

  // A member's id by name, then an event's.
  HRESULT GetIDOfName(const wchar_t* name, DISPID* id) const;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) const;

  // The declared arguments of an event; null when there is no such event.
  const std::vector<VARTYPE>* EventParams(DISPID id) const;

 private:
  struct Member {
    DISPID id;
    std::wstring name;
    bool property;
    std::vector<VARTYPE> params;  // methods; a property's type is params[0]
    Method method;
    Getter get;
    Setter set;
  };
  struct Event {
    DISPID id;
    std::wstring name;
    std::vector<VARTYPE> params;
  };

  const Member* Find(DISPID id) const;
  bool Taken(DISPID id, const wchar_t* name) const;
  HRESULT CallMethod(const Member& m, const DISPPARAMS& params, VARIANT* result) const;
  HRESULT PutProperty(const Member& m, const DISPPARAMS& params) const;

  std::vector<Member> m_members;
  std::vector<Event> m_events;
};
