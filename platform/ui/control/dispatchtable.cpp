/*
 * Maps names and ids to handlers and carries out calls on them. The Add methods fill the table and
 * refuse duplicates; GetIDOfName turns a name into an id, and Invoke finds the member by id and
 * branches by kind and flags into a getter, CallMethod or PutProperty. Arguments are checked and
 * converted to the declared types before a method or setter runs, and the converted copies are
 * released after it. Events are just declared here, with EventParams giving their types.
 */
#include "platform/ui/control/dispatchtable.h"

#include "platform/win32/text.h"

namespace {

// Converted arguments, cleared when the call is over.
struct ArgList {
  std::vector<VARIANT> values;
  ~ArgList() {
    for (VARIANT& v : values) VariantClear(&v);
  }
};

// The argument at natural position `i` converted to `type` into `out`.
HRESULT Convert(const DISPPARAMS& params, UINT i, VARTYPE type, VARIANT* out) {
  // Arguments are stored last to first: of three, natural position 0 is rgvarg[2].
  const VARIANT& given = params.rgvarg[params.cArgs - 1 - i];
  if (type & VT_BYREF) {
    // The type must match exactly, as the handler writes straight into the caller's variable and a
    // converted copy would lose that value.
    if (given.vt != type || given.plVal == nullptr) return DISP_E_TYPEMISMATCH;
    *out = given;  // a reference owns nothing
    return S_OK;
  }
  // VariantChangeType would read a string such as "12" as a number; here a string is accepted for
  // a string parameter alone. The mask drops VT_BYREF, so a reference to a string is refused too.
  if ((given.vt & VT_TYPEMASK) == VT_BSTR && type != VT_BSTR) return DISP_E_TYPEMISMATCH;
  return VariantChangeType(out, &given, 0, type);
}

// Null stands for a call without arguments. Named arguments are part of cArgs, so there cannot be
// more of them than that.
bool ValidParams(const DISPPARAMS* params) {
  if (!params) return true;
  if (params->cArgs > 0 && params->rgvarg == nullptr) return false;
  if (params->cNamedArgs > params->cArgs) return false;
  if (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) return false;
  return true;
}

}  // namespace

// Methods and properties share one set of ids and names. AddEvent checks events against each other
// alone.
bool CDispatchTable::Taken(DISPID id, const wchar_t* name) const {
  for (const Member& m : m_members)
    if (m.id == id || platform::EqualsFoldAZ(m.name, name)) return true;
  return false;
}

bool CDispatchTable::AddMethod(DISPID id, const wchar_t* name, std::vector<VARTYPE> params, Method method) {
  if (!name || !method || Taken(id, name)) return false;
  m_members.push_back(Member{id, name, false, std::move(params), std::move(method), {}, {}});
  return true;
}

// A getter is required, but an empty `set` is accepted and makes the property read-only:
// PutProperty then answers DISP_E_MEMBERNOTFOUND.
bool CDispatchTable::AddProperty(DISPID id, const wchar_t* name, VARTYPE type, Getter get, Setter set) {
  if (!name || !get || (type & VT_BYREF) || Taken(id, name)) return false;
  m_members.push_back(Member{id, name, true, {type}, {}, std::move(get), std::move(set)});
  return true;
}

bool CDispatchTable::AddEvent(DISPID id, const wchar_t* name, std::vector<VARTYPE> params) {
  if (!name) return false;
  for (const Event& e : m_events)
    if (e.id == id || platform::EqualsFoldAZ(e.name, name)) return false;
  m_events.push_back(Event{id, name, std::move(params)});
  return true;
}

HRESULT CDispatchTable::GetIDOfName(const wchar_t* name, DISPID* id) const {
  if (!name || !id) return E_INVALIDARG;
  // Members are searched first, so a member hides an event of the same name.
  for (const Member& m : m_members) {
    if (platform::EqualsFoldAZ(m.name, name)) {
      *id = m.id;
      return S_OK;
    }
  }
  for (const Event& e : m_events) {
    if (platform::EqualsFoldAZ(e.name, name)) {
      *id = e.id;
      return S_OK;
    }
  }
  *id = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

const std::vector<VARTYPE>* CDispatchTable::EventParams(DISPID id) const {
  for (const Event& e : m_events)
    if (e.id == id) return &e.params;
  // Null means the event is not declared; a declared event without parameters gives an empty list.
  return nullptr;
}

const CDispatchTable::Member* CDispatchTable::Find(DISPID id) const {
  for (const Member& m : m_members)
    if (m.id == id) return &m;
  return nullptr;
}

HRESULT CDispatchTable::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) const {
  if (!ValidParams(params)) return E_INVALIDARG;
  const DISPPARAMS none{nullptr, nullptr, 0, 0};
  const DISPPARAMS& p = params ? *params : none;
  const Member* m = Find(id);
  if (!m) return DISP_E_MEMBERNOTFOUND;
  VARIANT local;
  VariantInit(&local);
  // A caller that wants no result still gets the handler run; its value goes into `local` and is
  // released at the end.
  VARIANT* out = result ? result : &local;
  HRESULT hr = DISP_E_MEMBERNOTFOUND;
  // Put is tested before get, so a call with both flags writes. A call with DISPATCH_METHOD and
  // DISPATCH_PROPERTYGET works for either kind of member.
  if (m->property && (flags & DISPATCH_PROPERTYPUT)) {
    hr = PutProperty(*m, p);
  } else if (m->property && (flags & DISPATCH_PROPERTYGET)) {
    if (p.cNamedArgs > 0) return DISP_E_NONAMEDARGS;
    if (p.cArgs > 0) return DISP_E_BADPARAMCOUNT;
    // Frees what the caller's result held, so it must come in as an initialised VARIANT. The
    // refusals above leave it untouched.
    VariantClear(out);
    hr = m->get(out);
  } else if (!m->property && (flags & DISPATCH_METHOD)) {
    hr = CallMethod(*m, p, out);
  }
  VariantClear(&local);
  return hr;
}

HRESULT CDispatchTable::CallMethod(const Member& m, const DISPPARAMS& p, VARIANT* result) const {
  if (p.cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  if (p.cArgs != m.params.size()) return DISP_E_BADPARAMCOUNT;
  ArgList args;
  // With the room reserved, push_back does not allocate, so a converted value cannot be lost
  // between Convert and the list that frees it.
  args.values.reserve(p.cArgs);
  for (UINT i = 0; i < p.cArgs; ++i) {
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = Convert(p, i, m.params[i], &v);
    // The arguments converted so far are released by ArgList, and neither the method nor the
    // result has been touched.
    if (FAILED(hr)) return hr;
    args.values.push_back(v);
  }
  VariantClear(result);
  return m.method(args.values, result);
}

HRESULT CDispatchTable::PutProperty(const Member& m, const DISPPARAMS& p) const {
  if (!m.set) return DISP_E_MEMBERNOTFOUND;
  if (p.cArgs != 1) return DISP_E_BADPARAMCOUNT;
  // The single value has to be named DISPID_PROPERTYPUT, which is how a property put marks its new
  // value.
  if (p.cNamedArgs != 1 || p.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTOPTIONAL;
  ArgList args;
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = Convert(p, 0, m.params[0], &v);
  if (FAILED(hr)) return hr;
  args.values.push_back(v);
  // The converted value is cleared when this returns, so a setter that keeps a string needs its
  // own copy.
  return m.set(args.values[0]);
}
