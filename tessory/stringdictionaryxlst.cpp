/*
 * Runs a loaded rule set over an input dictionary and hands back a new one. Load clears the old
 * rules, finds the file and passes its root to ReadRules; Transform then picks an output by id,
 * computes the variants into a copy of the input and lets Build copy chosen values into the
 * result. The variants' expressions are compiled against one shared provider, so what they read
 * depends on the dictionary installed in it at the time. Transform finds no output until a Load
 * has read one.
 */
#include "tessory/stringdictionaryxlst.h"

#include "platform/win32/text.h"
#include "shared/pooled.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/dictionarytext.h"
#include "tessory/expr/evaluator.h"
#include "tessory/expr/exprtypes.h"
#include "tessory/expr/provider.h"
#include "tessory/expr/textbudget.h"
#include "tessory/hostfilename.h"
#include "tessory/xmlelement.h"

namespace {

// Puts a dictionary into the provider and restores the one before on exit,
// also when an exception passes.
class CInstalledDictionary {
 public:
  CInstalledDictionary(IStringDictionaryProvider* provider, IStringDictionary* dictionary) : m_provider(provider) {
    m_provider->GetDictionary(m_previous.Put());
    m_provider->SetDictionary(dictionary);
  }
  ~CInstalledDictionary() { m_provider->SetDictionary(m_previous.Get()); }
  // A copy would put the earlier dictionary back twice, the first time while the other guard is
  // still in use.
  CInstalledDictionary(const CInstalledDictionary&) = delete;
  CInstalledDictionary& operator=(const CInstalledDictionary&) = delete;

 private:
  // Borrowed, so the provider has to outlive this guard; EvaluateVariants passes the one its
  // object owns.
  IStringDictionaryProvider* m_provider;
  CQKPtr<IStringDictionary> m_previous;
};

// The variant's value as text, or its error value when it cannot be had.
std::wstring VariantText(const CStringDictionaryXlst::XVariant& variant) {
  // ReadVariant accepts three value types only, so the default branch is reached by bool alone.
  switch (variant.valueType) {
    case expr::kString: {
      std::wstring text;
      return SUCCEEDED(EvaluateAsString(variant.expression.Get(), &text)) ? text : variant.errorValue;
    }
    case expr::kInt64: {
      int64_t value = 0;
      return SUCCEEDED(EvaluateAsInt64(variant.expression.Get(), &value)) ? std::to_wstring(value)
                                                                           : variant.errorValue;
    }
    default: {
      bool value = false;
      if (FAILED(EvaluateAsBool(variant.expression.Get(), &value))) return variant.errorValue;
      return value ? L"true" : L"false";
    }
  }
}

// Compares before subtracting because the unsigned budget would wrap round. With 10 left, taking 4
// leaves 6; taking 7 after that returns false and the 6 stay.
bool Take(uint64_t& budget, size_t chars) {
  if (chars > budget) return false;
  budget -= chars;
  return true;
}

}  // namespace

CStringDictionaryXlst::CStringDictionaryXlst() : m_provider(NewStringDictionaryProvider()) {}

HRESULT CStringDictionaryXlst::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IStringDictionaryXlst>(this, iid, out);
}

HRESULT CStringDictionaryXlst::SetPath(const wchar_t* path) {
  m_basePath = path ? path : L"";
  return S_OK;
}

std::wstring CStringDictionaryXlst::RulePath() const {
  std::wstring path;
  return SUCCEEDED(hostfile::FormFileName(m_basePath, kExtension, path)) ? path : std::wstring();
}

HRESULT CStringDictionaryXlst::Load() {
  // Comes before anything that can fail, so a Load that fails does not leave the earlier rules in
  // force.
  Clear();
  const std::wstring path = RulePath();
  if (path.empty()) return E_UNEXPECTED;
  CQKPtr<IXmlElementX> root;
  HRESULT hr = CreateXmlElement(root.Put());
  if (FAILED(hr)) return hr;
  hr = root->LoadFromFile(path.c_str(), true);
  if (FAILED(hr)) return hr;
  return ReadRules(root.Get());
}

HRESULT CStringDictionaryXlst::Clear() {
  m_variants.clear();
  m_outputs.clear();
  m_itemCount = 0;
  // Lets go of whatever dictionary the provider still refers to, along with the rules.
  m_provider->SetDictionary(nullptr);
  return S_OK;
}

HRESULT CStringDictionaryXlst::Transform(const wchar_t* outputId, IStringDictionary* input,
                                         IStringDictionary** output) {
  if (input == nullptr || output == nullptr) return E_INVALIDARG;
  const std::wstring_view id = outputId ? outputId : L"";
  const XOutput* found = nullptr;
  // The first match wins, so a later output with the same id is not reached.
  for (const auto& candidate : m_outputs) {
    if (platform::EqualsFoldAZ(candidate->id, id)) {
      found = candidate.get();
      break;
    }
  }
  if (found == nullptr) return E_UNEXPECTED;

  CQKPtr<IStringDictionary> working(input);
  // The variants are written into the dictionary they read from, so they work on a clone and the
  // caller's input stays as it was. Without variants nothing is written and Build can read the
  // input directly.
  if (!m_variants.empty()) {
    working.Reset();
    HRESULT hr = input->Clone(working.Put());
    if (FAILED(hr)) return hr;
    hr = EvaluateVariants(working.Get());
    if (FAILED(hr)) return hr;
  }

  CQKPtr<IStringDictionary> result;
  HRESULT hr = CreateStringDictionary(result.Put());
  if (FAILED(hr)) return hr;
  uint64_t budget = kMaxOutputChars;
  // desc is set here because ReadRules keeps an output only after ReadOutput has succeeded. The
  // result reaches the caller after the whole build, so a failure leaves *output untouched.
  hr = Build(*found->desc, found->style == 1, working.Get(), result.Get(), budget);
  if (FAILED(hr)) return hr;
  *output = result.Detach();
  return S_OK;
}

HRESULT CStringDictionaryXlst::EvaluateVariants(IStringDictionary* working) {
  // Stays in place for the whole loop, and its destructor restores the provider on the early
  // return too.
  CInstalledDictionary installed(m_provider.Get(), working);
  for (const auto& variant : m_variants) {
    // Each variant has a budget of its own; one that runs out of it fails
    // the transform rather than passing for its error value.
    expr::CTextBudgetScope budget;
    const std::wstring text = VariantText(*variant);
    if (budget.Exhausted()) return E_OUTOFMEMORY;
    // Written before the next variant is evaluated, so a later variant can use an earlier one by
    // name, but not the other way round. A variant named like an input key replaces that value in
    // the clone.
    working->Set(variant->name.c_str(), text.c_str());
  }
  return S_OK;
}

// Walks the items in rule order and calls itself for nested descriptions, all drawing on the same
// budget and reading the same working dictionary. Nested levels are built as advance ones.
HRESULT CStringDictionaryXlst::Build(const XStrDictDesc& desc, bool advance, IStringDictionary* working,
                                     IStringDictionary* target, uint64_t& budget) {
  for (const auto& item : desc.items) {
    if (item->type == 0) {
      const std::wstring key = advance ? TypedKey(L"", item->key) : item->key;
      const std::wstring value = working->Get(item->varName.c_str());
      // Charged before the write, and charged again for a repeated key even though the second Set
      // adds no new entry.
      if (!Take(budget, key.size() + value.size())) return E_OUTOFMEMORY;
      target->Set(key.c_str(), value.c_str());
      continue;
    }
    CQKPtr<IStringDictionary> nested;
    HRESULT hr = CreateStringDictionary(nested.Put());
    if (FAILED(hr)) return hr;
    // The depth was bounded when the rules were read.
    hr = Build(*item->nested, true, working, nested.Get(), budget);
    if (FAILED(hr)) return hr;
    const std::wstring key = TypedKey(kNestedDictionaryType, item->key);
    const std::wstring text = FormatDictionaryText(nested.Get());
    // The nested entries were already charged while they were built; their formatted text is
    // charged once more here, so text at depth 3 counts at each level it is copied through.
    if (!Take(budget, key.size() + text.size())) return E_OUTOFMEMORY;
    target->Set(key.c_str(), text.c_str());
  }
  return S_OK;
}

HRESULT CreateStringDictionaryXlst(IStringDictionaryXlst** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CStringDictionaryXlst>().Detach();
  return S_OK;
}
