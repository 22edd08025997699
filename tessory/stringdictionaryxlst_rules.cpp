// Reading the rules of a string-dictionary transform from its XML tree.
#include "platform/win32/text.h"
#include "tessory/expr/compiler.h"
#include "tessory/expr/exprtypes.h"
#include "tessory/expr/tokenizer.h"
#include "tessory/stringdictionaryxlst.h"

namespace {

bool Is(std::wstring_view text, const wchar_t* word) { return platform::EqualsFoldAZ(text, word); }

// A lookup that fails counts as a different name, so callers need no error path of their own.
bool IsNamed(IXmlElementX* element, const wchar_t* name) {
  bool named = false;
  return SUCCEEDED(element->IsName(name, &named)) && named;
}

// The attribute's value; the empty text when it is absent.
std::wstring Attribute(IXmlElementX* element, const wchar_t* name) {
  CQKPtr<IStringDictionary> attributes;
  // Gives the same empty text for a missing attribute list as for a missing attribute, which lets
  // callers treat empty as "use the default".
  if (FAILED(element->GetAttributes(attributes.Put())) || !attributes) return std::wstring();
  return attributes->Get(name);
}

std::wstring TextOf(IXmlElementX* element) {
  const wchar_t* text = L"";
  // A std::wstring must not be built from a null pointer, so an element without a value becomes
  // empty text.
  if (FAILED(element->GetValue(&text)) || text == nullptr) return std::wstring();
  return text;
}

// The text of the first child named `name`; the lookup's failure (E_FAIL)
// when there is none.
HRESULT ChildText(IXmlElementX* parent, const wchar_t* name, std::wstring& text, CQKPtr<IXmlElementX>* child = nullptr) {
  CQKPtr<IXmlElementX> found;
  const HRESULT hr = parent->GetChildByName(name, found.Put());
  if (FAILED(hr)) return hr;
  // Reached only after the lookup succeeded; on failure `text` keeps what the caller had in it.
  text = TextOf(found.Get());
  // Hands the element on to callers that also need its attributes, such as "escmode" or "xvt".
  if (child) *child = std::move(found);
  return S_OK;
}

// The text as its "escmode" attribute asks: as it stands ("literal", empty
// or absent) or unescaped ("escape0").
HRESULT ApplyEscapeMode(IXmlElementX* element, std::wstring& text) {
  const std::wstring mode = Attribute(element, L"escmode");
  if (mode.empty() || Is(mode, L"literal")) return S_OK;
  // An unknown mode is refused, so a misspelt one fails the Load and does not pass as literal
  // text.
  if (!Is(mode, L"escape0")) return E_UNEXPECTED;
  text = expr::UnescapeLiteral(text);
  return S_OK;
}

// Calls `read` for each child named `name`, in order, until one fails.
template <class F>
HRESULT ForEachChild(IXmlElementX* parent, const wchar_t* name, F read) {
  int32_t count = 0;
  HRESULT hr = parent->GetChildCount(&count);
  if (FAILED(hr)) return hr;
  for (int32_t i = 0; i < count; ++i) {
    CQKPtr<IXmlElementX> child;
    hr = parent->GetChild(i, child.Put());
    if (FAILED(hr)) return hr;
    // Children with other names are skipped without error, so a rule file may hold elements this
    // reader does not know.
    if (!IsNamed(child.Get(), name)) continue;
    hr = read(child.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

// Reads the variants first and the outputs second, each through ForEachChild. It adds to what the
// object already holds; Load calls Clear beforehand to start from nothing.
HRESULT CStringDictionaryXlst::ReadRules(IXmlElementX* root) {
  if (root == nullptr) return E_INVALIDARG;
  if (!IsNamed(root, L"stringdictionary_xlst")) return E_UNEXPECTED;

  CQKPtr<IXmlElementX> variants;
  // The container is optional: without it there are no variants and Transform reads its input
  // directly.
  if (SUCCEEDED(root->GetChildByName(L"variants", variants.Put()))) {
    const HRESULT hr = ForEachChild(variants.Get(), L"variant", [this](IXmlElementX* element) {
      // Tested before reading, so 4096 variants are accepted and the next one fails without being
      // compiled.
      if (m_variants.size() >= kMaxVariants) return E_UNEXPECTED;
      auto variant = std::make_shared<XVariant>();
      const HRESULT read = ReadVariant(element, *variant);
      // Kept only when read completely, so each stored variant has a compiled expression and one
      // of the three value types.
      if (SUCCEEDED(read)) m_variants.push_back(std::move(variant));
      return read;
    });
    if (FAILED(hr)) return hr;
  }

  CQKPtr<IXmlElementX> outputs;
  // Optional as well, but without outputs every id given to Transform is unknown.
  if (SUCCEEDED(root->GetChildByName(L"outputs", outputs.Put()))) {
    const HRESULT hr = ForEachChild(outputs.Get(), L"output", [this](IXmlElementX* element) {
      if (m_outputs.size() >= kMaxOutputs) return E_UNEXPECTED;
      auto output = std::make_shared<XOutput>();
      const HRESULT read = ReadOutput(element, *output);
      // Adding it only on success guarantees Transform an output whose `desc` is set.
      if (SUCCEEDED(read)) m_outputs.push_back(std::move(output));
      return read;
    });
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Needs a name and an expression and takes an error value if there is one. The escape mode applies
// to the name; the expression text goes to the compiler as it stands.
HRESULT CStringDictionaryXlst::ReadVariant(IXmlElementX* element, XVariant& variant) {
  CQKPtr<IXmlElementX> name;
  HRESULT hr = ChildText(element, L"name", variant.name, &name);
  if (FAILED(hr)) return hr;
  hr = ApplyEscapeMode(name.Get(), variant.name);
  if (FAILED(hr)) return hr;

  std::wstring text;
  CQKPtr<IXmlElementX> expression;
  hr = ChildText(element, L"expression", text, &expression);
  if (FAILED(hr)) return hr;
  // Unlike "style" and "type", this attribute has no default: when it is absent or unknown the
  // variant fails with E_FAIL.
  const std::wstring xvt = Attribute(expression.Get(), L"xvt");
  if (Is(xvt, L"string")) {
    variant.valueType = expr::kString;
  } else if (Is(xvt, L"int64")) {
    variant.valueType = expr::kInt64;
  } else if (Is(xvt, L"bool")) {
    variant.valueType = expr::kBool;
  } else {
    return E_FAIL;
  }
  // Compiling here makes a bad expression fail the Load, not a later Transform. The provider has
  // no dictionary of this transform yet; EvaluateVariants installs one before the expression is
  // evaluated.
  hr = CompileExpression(text.c_str(), variant.valueType, m_provider.Get(), variant.expression.Put());
  if (FAILED(hr)) return hr;

  std::wstring errorValue;
  // Without this element the error value stays empty, and a variant that cannot be evaluated is
  // then set to empty text.
  if (SUCCEEDED(ChildText(element, L"error_value", errorValue))) variant.errorValue = std::move(errorValue);
  return S_OK;
}

// An output needs an id and a "stringdictionary" child; the style may be left out and is then
// simple. The style decides whether the items may nest and how Build forms the keys.
HRESULT CStringDictionaryXlst::ReadOutput(IXmlElementX* element, XOutput& output) {
  HRESULT hr = ChildText(element, L"id", output.id);
  if (FAILED(hr)) return hr;
  const std::wstring style = Attribute(element, L"style");
  if (style.empty() || Is(style, L"simple")) {
    output.style = 0;
  } else if (Is(style, L"advance")) {
    output.style = 1;
  } else {
    return E_UNEXPECTED;
  }
  CQKPtr<IXmlElementX> description;
  hr = element->GetChildByName(L"stringdictionary", description.Put());
  if (FAILED(hr)) return hr;
  output.desc = std::make_shared<XStrDictDesc>();
  return ReadDescription(description.Get(), output.style == 1, 0, *output.desc);
}

HRESULT CStringDictionaryXlst::ReadDescription(IXmlElementX* element, bool advance, size_t depth,
                                               XStrDictDesc& desc) {
  // The top description has depth 0 and each nested one adds 1, so depths 0 to 15 are read and 16
  // is refused. This also bounds the recursion in Build, which has no check of its own.
  if (depth >= kMaxDepth) return E_UNEXPECTED;
  return ForEachChild(element, L"item", [&](IXmlElementX* itemElement) {
    if (m_itemCount >= kMaxItems) return E_UNEXPECTED;
    // Counts over all outputs and levels together, before ReadItem descends. An item nesting three
    // common items uses up 4 of the 4096.
    ++m_itemCount;
    auto item = std::make_shared<XStrDictItemDesc>();
    const HRESULT hr = ReadItem(itemElement, advance, depth, *item);
    if (SUCCEEDED(hr)) desc.items.push_back(std::move(item));
    return hr;
  });
}

// Together with ReadDescription this forms the recursion over nested dictionaries. Whichever type
// is chosen decides which of `varName` and `nested` gets filled, and Build relies on that.
HRESULT CStringDictionaryXlst::ReadItem(IXmlElementX* element, bool advance, size_t depth, XStrDictItemDesc& item) {
  const std::wstring type = Attribute(element, L"type");
  if (type.empty() || Is(type, L"common")) {
    // "substrdict" is accepted only under an advance output; in a simple one it ends in
    // E_UNEXPECTED like an unknown type.
    item.type = 0;
  } else if (Is(type, L"substrdict") && advance) {
    item.type = 1;
  } else {
    return E_UNEXPECTED;
  }
  // The key is used as written; only the variable name below follows an escape mode.
  HRESULT hr = ChildText(element, L"key", item.key);
  if (FAILED(hr)) return hr;
  if (item.type == 0) {
    CQKPtr<IXmlElementX> varName;
    hr = ChildText(element, L"varname_of_value", item.varName, &varName);
    if (FAILED(hr)) return hr;
    return ApplyEscapeMode(varName.Get(), item.varName);
  }
  CQKPtr<IXmlElementX> nested;
  hr = element->GetChildByName(L"sub_stringdictionary", nested.Put());
  if (FAILED(hr)) return hr;
  item.nested = std::make_shared<XStrDictDesc>();
  return ReadDescription(nested.Get(), true, depth + 1, *item.nested);
}
