// CStringDictionaryXlst: turns an input string dictionary into one of the
// named output dictionaries of a rule file. The rules first compute named
// values ("variants") with the expression language over the input, then copy
// chosen values into an output under chosen keys, optionally nesting
// dictionaries inside values.
//
// The rule file comes from outside, so what it may ask for is bounded: at
// most kMaxVariants variants, kMaxOutputs outputs, kMaxItems items in all and
// kMaxDepth levels of nested descriptions (past them Load fails with
// E_UNEXPECTED); each variant of a transform copies at most
// expr::kTextBudgetChars of text while it evaluates, and a transform writes at
// most kMaxOutputChars into its output; past either bound Transform fails
// with E_OUTOFMEMORY (an unknown output id fails with E_UNEXPECTED).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/iexpression.h"
#include "shared/istringdictionary.h"
#include "shared/istringdictionaryxlst.h"
#include "shared/ixmlelementx.h"
#include "shared/qkptr.h"

class CStringDictionaryXlst : public IStringDictionaryXlst {
 public:
  QK_CLASS(CStringDictionaryXlst)

  static constexpr size_t kMaxVariants = 4096;
  static constexpr size_t kMaxOutputs = 1024;
  static constexpr size_t kMaxItems = 4096;
  static constexpr size_t kMaxDepth = 16;
  static constexpr uint64_t kMaxOutputChars = uint64_t{1} << 25;

  // Extension of the rule file.
  static constexpr const wchar_t* kExtension = L".strdictxlst";

  CStringDictionaryXlst();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT SetPath(const wchar_t* path) override;
  HRESULT Load() override;
  HRESULT Clear() override;
  HRESULT Transform(const wchar_t* outputId, IStringDictionary* input, IStringDictionary** output) override;

  // The rule file's path: the base path, or the host executable's path when
  // it is empty, followed by the extension; empty when neither is known (or
  // the host path is too long for its buffer).
  std::wstring RulePath() const;
  // Appends the rules of a loaded document whose root is `root`; stops at the
  // first failure, keeping what was read completely before it.
  HRESULT ReadRules(IXmlElementX* root);

  struct XStrDictDesc;
  struct XVariant {
    std::wstring name;
    int32_t valueType = 0;  // 0 string, 1 int64, 2 bool
    CQKPtr<IExpression> expression;
    std::wstring errorValue;
  };
  struct XStrDictItemDesc {
    int32_t type = 0;  // 0 common, 1 substrdict
    std::wstring key;
    std::wstring varName;                  // common items
    std::shared_ptr<XStrDictDesc> nested;  // substrdict items
  };
  struct XStrDictDesc {
    std::vector<std::shared_ptr<XStrDictItemDesc>> items;
  };
  struct XOutput {
    std::wstring id;
    int32_t style = 0;  // 0 simple, 1 advance
    std::shared_ptr<XStrDictDesc> desc;
  };

 private:
  HRESULT ReadVariant(IXmlElementX* element, XVariant& variant);
  HRESULT ReadOutput(IXmlElementX* element, XOutput& output);
  HRESULT ReadDescription(IXmlElementX* element, bool advance, size_t depth, XStrDictDesc& desc);
  HRESULT ReadItem(IXmlElementX* element, bool advance, size_t depth, XStrDictItemDesc& item);

  // Sets each variant's value into `working`, read with the provider holding
  // `working` for the time.
  HRESULT EvaluateVariants(IStringDictionary* working);
  // Fills `target` from `desc`; `budget` is what the output may still take.
  HRESULT Build(const XStrDictDesc& desc, bool advance, IStringDictionary* working, IStringDictionary* target,
                uint64_t& budget);

  CQKPtr<IStringDictionaryProvider> m_provider;
  std::wstring m_basePath;
  std::vector<std::shared_ptr<XVariant>> m_variants;
  std::vector<std::shared_ptr<XOutput>> m_outputs;
  size_t m_itemCount = 0;  // items read since the last Load or Clear
};

// A new transform, not loaded, with its single reference. E_INVALIDARG when
// `out` is null.
HRESULT CreateStringDictionaryXlst(IStringDictionaryXlst** out);
