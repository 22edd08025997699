/*
 * Turns document text into an element tree in one forward pass, with m_pos as the shared cursor.
 * Document passes over the prolog and hands the root to Element, which alternates between text
 * pieces and tags while a stack holds the elements still open. StartTag gathers attributes in
 * m_attributes and passes them to the element's dictionary once the tag closes. Parsing ends with
 * the root's end, and what follows it is not looked at.
 */
#include "tessory/xmlparser.h"

#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "shared/istringdictionary.h"
#include "tessory/xmlelement.h"
#include "tessory/xmltext.h"

namespace xmlparse {

namespace {

class CParser {
 public:
  explicit CParser(std::wstring_view text) : m_text(text) {}

  bool Document(bool requireDeclaration, CXmlElementX& root);

 private:
  // Empty is a tag like <a/>, which has no end tag to wait for; Open must be pushed on the stack.
  enum class Tag { Fail, Empty, Open };

  struct Attribute {
    std::wstring key;  // lower-cased
    std::wstring value;
    uint32_t bucket;
  };

  // The element pointer holds no reference: the tree under the root has to keep the element in
  // place while it is open. Text collects in `value` and reaches the element only at its end tag.
  struct Open {
    CXmlElementX* element;
    std::wstring name;
    std::wstring value;
  };

  bool AtEnd() const { return m_pos >= m_text.size(); }
  bool StartsHere(std::wstring_view token) const { return m_text.substr(m_pos, token.size()) == token; }
  void SkipSpace();
  // Skips white space, then takes `token` when it stands there exactly.
  bool Expect(std::wstring_view token);
  // Moves past the next occurrence of `token`; false when there is none.
  bool SkipPast(std::wstring_view token);
  std::wstring_view Name();
  bool Comments();
  Tag StartTag(CXmlElementX& element, std::wstring& name);
  bool ReadAttribute();
  void HandOverAttributes(CXmlElementX& element);
  bool Element(CXmlElementX& root);

  std::wstring_view m_text;
  size_t m_pos = 0;
  size_t m_elements = 0;
  std::vector<Attribute> m_attributes;  // of the start tag being read, in reading order
};

void CParser::SkipSpace() {
  while (!AtEnd() && xmltext::IsTokenSpace(m_text[m_pos])) ++m_pos;
}

// White space stays skipped even when the token is missing. Element therefore tests with
// StartsHere, because blanks in content belong to the text.
bool CParser::Expect(std::wstring_view token) {
  SkipSpace();
  if (!StartsHere(token)) return false;
  m_pos += token.size();
  return true;
}

bool CParser::SkipPast(std::wstring_view token) {
  const size_t at = m_text.find(token, m_pos);
  if (at == std::wstring_view::npos) return false;
  m_pos = at + token.size();
  return true;
}

std::wstring_view CParser::Name() {
  const size_t begin = m_pos;
  while (!AtEnd() && xmltext::IsNameChar(m_text[m_pos])) ++m_pos;
  return m_text.substr(begin, m_pos - begin);
}

bool CParser::Comments() {
  while (Expect(L"<!--")) {
    if (!SkipPast(L"-->")) return false;
  }
  return true;
}

bool CParser::ReadAttribute() {
  const std::wstring_view name = Name();
  if (name.empty() || !Expect(L"=")) return false;
  SkipSpace();
  if (AtEnd() || (m_text[m_pos] != L'"' && m_text[m_pos] != L'\'')) return false;
  // The value runs to the next quote of the same kind, so the other kind may stand inside it.
  const size_t close = m_text.find(m_text[m_pos], m_pos + 1);
  if (close == std::wstring_view::npos) return false;
  std::wstring value;
  if (!xmltext::DecodePiece(m_text.substr(m_pos + 1, close - m_pos - 1), value)) return false;
  m_pos = close + 1;

  std::wstring key(name);
  for (wchar_t& c : key) c = platform::FoldAZ(c);
  for (Attribute& a : m_attributes) {
    if (a.key == key) {  // a repeated name keeps its place and takes the later value
      a.value = std::move(value);
      return true;
    }
  }
  // Repeated names have returned above, so the cap counts distinct names.
  if (m_attributes.size() >= kMaxAttributes) return false;
  const uint32_t bucket = xmltext::AttributeBucket(key);
  m_attributes.push_back(Attribute{std::move(key), std::move(value), bucket});
  return true;
}

// The attributes go to the dictionary in the order of the 17-bucket table:
// buckets ascending, and within a bucket the attribute read last first.
void CParser::HandOverAttributes(CXmlElementX& element) {
  IStringDictionary* dictionary = element.Attributes();
  // For <x b="1" r="2" a="3">, "a" (97) and "r" (114) fall in bucket 12 and "b" (98) in 13, so the
  // dictionary receives a, r, b.
  for (uint32_t bucket = 0; bucket < xmltext::kAttributeBuckets; ++bucket) {
    for (size_t i = m_attributes.size(); i-- > 0;) {
      const Attribute& a = m_attributes[i];
      if (a.bucket != bucket) continue;
      const std::wstring value = xmltext::JoinSurrogates(a.value);
      dictionary->Insert(a.key.c_str(), value.c_str());
    }
  }
  m_attributes.clear();
}

CParser::Tag CParser::StartTag(CXmlElementX& element, std::wstring& name) {
  if (!Expect(L"<")) return Tag::Fail;
  name.assign(Name());
  if (name.empty()) return Tag::Fail;
  element.AssignName(name);
  m_attributes.clear();
  for (;;) {
    SkipSpace();
    if (AtEnd()) return Tag::Fail;
    if (Expect(L">")) {
      HandOverAttributes(element);
      return Tag::Open;
    }
    // White space may stand between the two characters, so <a / > also counts as empty.
    if (Expect(L"/")) {
      if (!Expect(L">")) return Tag::Fail;
      HandOverAttributes(element);
      return Tag::Empty;
    }
    if (!ReadAttribute()) return Tag::Fail;
  }
}

// Open elements are kept on an explicit stack, so a deep document costs heap,
// never call stack, and stops at the nesting cap.
bool CParser::Element(CXmlElementX& root) {
  std::vector<Open> open;
  std::wstring name;
  m_elements = 1;
  switch (StartTag(root, name)) {
    case Tag::Fail: return false;
    case Tag::Empty: return true;
    case Tag::Open: break;
  }
  open.push_back(Open{&root, std::move(name), std::wstring()});

  while (!open.empty()) {
    Open& current = open.back();
    if (AtEnd()) return false;
    const size_t lt = m_text.find(L'<', m_pos);
    if (lt == std::wstring_view::npos) return false;
    std::wstring piece;
    if (!xmltext::DecodePiece(m_text.substr(m_pos, lt - m_pos), piece)) return false;
    // Pieces split by a child or a comment are parted by one blank, even when the later piece is
    // empty: <a>one<b/>two</a> gives "one two", and <a>one<b/></a> gives "one " with a blank at
    // its end.
    if (!current.value.empty() && current.value.back() != L' ') current.value.push_back(L' ');
    current.value += piece;
    m_pos = lt;

    // The end tag must repeat the name exactly, case included, with '>' right after it. Anything
    // else, such as </a >, falls through to StartTag, which finds no name after '<' and fails the
    // parse.
    if (StartsHere(L"</") && m_text.substr(lt + 2, current.name.size()) == current.name &&
        lt + 2 + current.name.size() < m_text.size() && m_text[lt + 2 + current.name.size()] == L'>') {
      m_pos = lt + 3 + current.name.size();
      current.element->AssignValue(xmltext::JoinSurrogates(std::move(current.value)));
      open.pop_back();
      continue;
    }
    if (StartsHere(L"<!--")) {
      if (!SkipPast(L"-->")) return false;
      continue;
    }
    // The open elements are the new child's ancestors, so with 512 open the child would be on
    // level 513 and is refused, even if it is empty.
    if (open.size() >= xmltext::kMaxNesting) return false;
    if (++m_elements > kMaxElements) return false;
    CXmlElementX* child = current.element->AppendNewChild();
    switch (StartTag(*child, name)) {
      case Tag::Fail: return false;
      case Tag::Empty: break;
      // The push may move the stack's storage, so `current` must not be used after it.
      case Tag::Open: open.push_back(Open{child, std::move(name), std::wstring()}); break;
    }
  }
  return true;
}

bool CParser::Document(bool requireDeclaration, CXmlElementX& root) {
  SkipSpace();
  // Only the opening characters of the declaration are compared; its version and encoding have no
  // effect on the parse.
  if (StartsHere(L"<?xml version=\"")) {
    if (!SkipPast(L"?>")) return false;
  } else if (requireDeclaration) {
    return false;
  }
  if (!Comments()) return false;
  if (Expect(L"<!DOCTYPE") && !SkipPast(L">")) return false;
  if (!Comments()) return false;
  return Element(root);
}

}  // namespace

bool ParseDocument(std::wstring_view text, bool requireDeclaration, CXmlElementX& root) {
  return CParser(text).Document(requireDeclaration, root);
}

}  // namespace xmlparse
