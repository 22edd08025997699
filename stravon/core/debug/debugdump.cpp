/*
 * Writes diagnostic values as text into a string dictionary. CreateDebugDictionary makes the
 * dictionary and hands it to the object's Dump, which can call the adders here for its values. An
 * adder converts its value through debugtext and passes it to Put, directly or through PutIndexed,
 * which first builds the key; the null checks of the adders sit in these two helpers.
 */
#include "stravon/core/debug/debugdump.h"

#include <string>

#include "shared/qkptr.h"
#include "stravon/core/debug/debugtext.h"
#include "tessory/common/stringdictionary.h"

namespace {

// The value is usually a temporary of the calling adder, so the pointer given to Set is good only
// during that call.
HRESULT Put(IStringDictionary* dictionary, const wchar_t* key, const std::wstring& value) {
  if (dictionary == nullptr || key == nullptr) return E_INVALIDARG;
  dictionary->Set(key, value.c_str());
  return S_OK;
}

HRESULT PutIndexed(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index, const wchar_t* field,
                   const std::wstring& value) {
  // Checked here and not left to Put, because building a std::wstring from a null pointer is
  // undefined.
  if (listKey == nullptr) return E_INVALIDARG;
  // No separator is added: "List", 3 and ".ep" give "List3.ep", and a null field adds nothing.
  const std::wstring key =
      debugtext::AppendText(debugtext::AppendText(listKey, debugtext::NumberText(index).c_str()), field);
  return Put(dictionary, key.c_str(), value);
}

}  // namespace

HRESULT CreateDebugDictionary(IXDebugger* object, IStringDictionary** out) {
  // The object is checked first, so two null arguments give E_UNEXPECTED.
  if (object == nullptr) return E_UNEXPECTED;
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<IStringDictionary> dictionary;
  HRESULT hr = CreateStringDictionary(dictionary.Put());
  if (FAILED(hr)) return hr;
  hr = object->Dump(dictionary.Get());
  // Dump may have added entries before it failed. They go with the local reference, and `*out`
  // stays as the caller left it.
  if (FAILED(hr)) return hr;
  *out = dictionary.Detach();
  return S_OK;
}

HRESULT AddDebugText(IStringDictionary* dictionary, const wchar_t* key, const wchar_t* text) {
  return Put(dictionary, key, debugtext::CopyText(text));
}

HRESULT AddDebugNumber(IStringDictionary* dictionary, const wchar_t* key, int32_t number) {
  return Put(dictionary, key, debugtext::NumberText(number));
}

HRESULT AddDebugNumber(IStringDictionary* dictionary, const wchar_t* key, uint32_t number) {
  return Put(dictionary, key, debugtext::NumberText(number));
}

HRESULT AddDebugEndPoint(IStringDictionary* dictionary, const wchar_t* key, const IpEndPoint& endPoint) {
  return Put(dictionary, key, debugtext::EndPointToText(endPoint, false));
}

HRESULT AddDebugModeEndPoint(IStringDictionary* dictionary, const wchar_t* key, const ModeEndPoint& endPoint) {
  return Put(dictionary, key, debugtext::ModeEndPointToText(endPoint, false));
}

HRESULT AddDebugIndexedText(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index,
                            const wchar_t* field, const wchar_t* text) {
  return PutIndexed(dictionary, listKey, index, field, debugtext::CopyText(text));
}

HRESULT AddDebugIndexedNumber(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index,
                              const wchar_t* field, int32_t number) {
  return PutIndexed(dictionary, listKey, index, field, debugtext::NumberText(number));
}

HRESULT AddDebugIndexedNumber(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index,
                              const wchar_t* field, uint32_t number) {
  return PutIndexed(dictionary, listKey, index, field, debugtext::NumberText(number));
}

HRESULT AddDebugIndexedEndPoint(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index,
                                const wchar_t* field, const IpEndPoint& endPoint) {
  return PutIndexed(dictionary, listKey, index, field, debugtext::EndPointToText(endPoint, false));
}

// The null field ends the key at the index, as in "Entry #0".
HRESULT AddDebugIndexed(IStringDictionary* dictionary, const wchar_t* listKey, uint32_t index,
                        const ModeEndPoint& endPoint) {
  return PutIndexed(dictionary, listKey, index, nullptr, debugtext::ModeEndPointToText(endPoint, false));
}
