/*
 * Copies values from an XML parameter document into a tuning block, led by the parameter table.
 * ApplyKernParameterText trims and parses the text, then ApplyKernParameters walks the table,
 * finds each entry's element and lets ApplyOne convert and store it. Values go straight into the
 * block with no rollback, so a failure part way keeps the earlier ones.
 */
#include "stravon/core/kernparameterapply.h"

#include <optional>
#include <string>

#include "shared/ixmlelementx.h"
#include "shared/qkptr.h"
#include "stravon/core/kernparametertable.h"
#include "stravon/core/kernvaluesyntax.h"
#include "stravon/core/parameterfile.h"

namespace {

// Null means that the group has no element of its own and its values sit directly under the
// document root.
const wchar_t* GroupElementName(KernParamGroup group) {
  switch (group) {
    case KernParamGroup::Adv:
      return L"adv_params";
    case KernParamGroup::Debug:
      return L"debug_params";
    case KernParamGroup::Root:
      break;
  }
  return nullptr;
}

// The text of the first child of that name; nothing when there is none.
std::optional<std::wstring> ChildText(IXmlElementX* parent, const wchar_t* name) {
  // A missing child gives nullopt and a child without text gives an empty string. The text is
  // copied while `child` still holds the element.
  CQKPtr<IXmlElementX> child;
  if (FAILED(parent->GetChildByName(name, child.Put())) || !child) return std::nullopt;
  const wchar_t* text = nullptr;
  if (FAILED(child->GetValue(&text)) || text == nullptr) return std::wstring();
  return std::wstring(text);
}

void ApplyOne(const KernParamEntry& entry, const std::optional<std::wstring>& text, KernParameterBlock* block) {
  // The pointer has lost its type, so the entry's kind must match the member or the casts below
  // are wrong.
  void* member = entry.member(*block);
  switch (entry.kind) {
    case KernParamKind::Int32: {
      int32_t value = 0;
      if (!text || !ParseKernInt32(*text, &value)) return;
      // The count is recognized by its address in this block. It is limited before it is stored:
      // -3 becomes 0 and 20 becomes 8.
      if (member == &block->debug_params.FilterIpCount) {
        if (value < 0) value = 0;
        if (value > static_cast<int32_t>(kFilterIpPlaces)) value = static_cast<int32_t>(kFilterIpPlaces);
      }
      *static_cast<KernInt*>(member) = value;
      return;
    }
    case KernParamKind::Flag: {
      bool value = false;
      if (text && ParseKernFlag(*text, &value)) *static_cast<KernFlag*>(member) = value;
      return;
    }
    // Unlike the other kinds this one stores even without text, so an address from an earlier load
    // does not survive.
    case KernParamKind::Address:
      *static_cast<KernAddress*>(member) = ParseKernAddress(text ? text->c_str() : nullptr);
      return;
  }
}

}  // namespace

HRESULT ApplyKernParameters(IXmlElementX* root, KernParameterBlock* block) {
  if (root == nullptr || block == nullptr) return E_INVALIDARG;
  size_t count = 0;
  const KernParamEntry* entries = KernParamEntries(&count);
  KernParamGroup current = KernParamGroup::Root;
  CQKPtr<IXmlElementX> groupElement;
  for (size_t i = 0; i < count; ++i) {
    const KernParamEntry& entry = entries[i];
    if (entry.group != current) {
      current = entry.group;
      // Cleared first so that, on returning to the root group, the parent falls back to `root`.
      groupElement = nullptr;
      if (const wchar_t* groupName = GroupElementName(current)) {
        if (FAILED(root->GetChildByName(groupName, groupElement.Put())) || !groupElement) return E_FAIL;
      }
    }
    IXmlElementX* parent = groupElement ? groupElement.Get() : root;
    ApplyOne(entry, ChildText(parent, entry.element), block);
  }
  return S_OK;
}

HRESULT ApplyKernParameterText(IXmlElementX* element, const uint8_t* text, size_t size, KernParameterBlock* block) {
  if (element == nullptr || block == nullptr || (text == nullptr && size > 0)) return E_INVALIDARG;
  // Trimmed before the size check, so padding does not count toward the limit.
  const size_t length = StripParameterPadding(text, size);
  if (length == 0 || length > kMaxParameterFileSize) return E_FAIL;
  if (FAILED(element->LoadFromMemory(text, static_cast<uint32_t>(length), true))) return E_FAIL;
  return ApplyKernParameters(element, block);
}
