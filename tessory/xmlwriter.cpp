/*
 * Writes an element tree as indented text, reaching the elements only through their interface.
 * Start writes an element's opening and finishes it at once if it has no children; otherwise it
 * goes on the stack, and WriteTree visits its children before Finish adds the text and end tag.
 * All markup collects in one COutput buffer, which is converted and passed to the sink as it
 * fills.
 */
#include "tessory/xmlwriter.h"

#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "shared/istringdictionary.h"
#include "shared/qkptr.h"
#include "tessory/xmltext.h"

namespace xmlwrite {

namespace {

// Collects text and hands it to the sink as UTF-16LE in bounded pieces.
class COutput {
 public:
  explicit COutput(const ByteSink& sink) : m_sink(sink) {}

  std::wstring& Text() { return m_text; }
  // The size is a threshold, not a limit: the buffer is tested between elements, so one long text
  // can carry a piece well past it.
  bool FlushIfLarge() { return m_text.size() < kPiece || Flush(); }
  bool Flush() {
    if (m_text.empty()) return true;
    const std::string bytes = platform::WideToUtf16LE(m_text);
    m_text.clear();
    return m_sink(bytes);
  }

 private:
  static constexpr size_t kPiece = 32768;
  // Held by reference, so the sink must outlive this object.
  const ByteSink& m_sink;
  std::wstring m_text;
};

struct Open {
  CQKPtr<IXmlElementX> element;
  // A copy, so the end tag repeats the name written in the start tag.
  std::wstring name;
  size_t depth;
  int32_t next;
  int32_t count;
};

void NewLine(std::wstring& out, size_t depth) {
  out += L"\r\n";
  out.append(depth, L'\t');
}

void EndTag(std::wstring& out, std::wstring_view name) {
  out += L"</";
  xmltext::AppendEscaped(out, name);
  out.push_back(L'>');
}

// Writes the start of `element`; an element with children stays open and is
// pushed on `open`, any other is written whole.
HRESULT Start(const CQKPtr<IXmlElementX>& element, size_t depth, std::wstring& out, std::vector<Open>& open) {
  // The root gets no line break, so its '<' is the first character written.
  if (depth > 0) NewLine(out, depth);
  const wchar_t* name = nullptr;
  HRESULT hr = element->GetName(&name);
  if (FAILED(hr)) return hr;
  out.push_back(L'<');
  xmltext::AppendEscaped(out, name);

  CQKPtr<IStringDictionary> attributes;
  if (FAILED(element->GetAttributes(attributes.Put())) || !attributes) return E_FAIL;
  const int32_t pairs = attributes->GetCount();
  for (int32_t i = 0; i < pairs; ++i) {
    const wchar_t* key = attributes->GetKey(i);
    if (key == nullptr || *key == L'\0') return E_FAIL;
    out.push_back(L' ');
    xmltext::AppendEscaped(out, key);
    out += L"=\"";
    xmltext::AppendEscapedText(out, attributes->GetValue(i));
    out.push_back(L'"');
  }

  int32_t count = 0;
  const wchar_t* text = nullptr;
  if (FAILED(element->GetChildCount(&count)) || FAILED(element->GetValue(&text)) || text == nullptr) return E_FAIL;
  // Without children the element stays on one line, as <a/> or <a>text</a>.
  if (count <= 0) {
    if (*text == L'\0') {
      out += L"/>";
    } else {
      out.push_back(L'>');
      xmltext::AppendEscapedText(out, text);
      EndTag(out, name);
    }
    return S_OK;
  }
  out.push_back(L'>');
  open.push_back(Open{element, name, depth, 0, count});
  return S_OK;
}

HRESULT Finish(const Open& element, std::wstring& out) {
  const wchar_t* text = nullptr;
  if (FAILED(element.element->GetValue(&text)) || text == nullptr) return E_FAIL;
  // The text follows the last child directly: an element a with an empty child b and the text "t"
  // ends in <b/>t, then a new line with </a>.
  xmltext::AppendEscapedText(out, text);
  NewLine(out, element.depth);
  EndTag(out, element.name);
  return S_OK;
}

}  // namespace

// Elements being written are kept on an explicit stack, not the call stack.
HRESULT WriteTree(IXmlElementX* root, const ByteSink& sink) {
  if (root == nullptr) return E_INVALIDARG;
  COutput output(sink);
  std::vector<Open> open;
  HRESULT hr = Start(CQKPtr<IXmlElementX>(root), 0, output.Text(), open);
  if (FAILED(hr)) return hr;
  while (!open.empty()) {
    if (!output.FlushIfLarge()) return E_FAIL;
    Open& current = open.back();
    if (current.next < current.count) {
      // The same limit as in the parser: with 512 elements open, a child would be on level 513.
      if (open.size() >= xmltext::kMaxNesting) return E_FAIL;
      CQKPtr<IXmlElementX> child;
      // The index moves on before Start runs, because Start may push on `open` and leave `current`
      // dangling.
      if (FAILED(current.element->GetChild(current.next++, child.Put())) || !child) return E_FAIL;
      hr = Start(child, current.depth + 1, output.Text(), open);  // may grow `open`
      if (FAILED(hr)) return hr;
      continue;
    }
    hr = Finish(current, output.Text());
    if (FAILED(hr)) return hr;
    open.pop_back();
  }
  // Hands over the remainder. Pieces already given to the sink are not taken back when a later
  // step fails, so output is complete only on S_OK.
  return output.Flush() ? S_OK : E_FAIL;
}

}  // namespace xmlwrite
