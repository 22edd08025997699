/*
 * Parses a page with libxml2 and copies out the size and params of its first object element.
 * ReadPage drives it: it checks the size, parses, finds the element with FirstObject, reads both
 * sides through PageSide and gathers the params with CollectParams. What it hands out are copies,
 * so nothing refers to the parsed document once that is freed. Unusable sizes and params are
 * dropped quietly; just a page that is too large, cannot be parsed or has no object is an error.
 */
#include "tools/player/pagereader.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstring>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The type is tested first because text and comment nodes share the tree with elements.
bool NameIs(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
         xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The attribute's value (empty when missing), at most kMaxParamChars + 1
// bytes so an over-long one can be told.
std::string Attribute(xmlNode* node, const char* name) {
  for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (a->name == nullptr || xmlStrcasecmp(a->name, reinterpret_cast<const xmlChar*>(name)) != 0) continue;
    // The string is allocated by libxml2 and must be released with xmlFree after the copy. It is
    // null for an attribute without a value, which then reads as empty.
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    if (value == nullptr) return std::string();
    // Cutting at 4097 bytes keeps an over-long value over the limit, so CollectParams drops it
    // rather than passing on a shortened one.
    const size_t length = strnlen(reinterpret_cast<const char*>(value), kMaxParamChars + 1);
    std::string text(reinterpret_cast<const char*>(value), length);
    xmlFree(value);
    return text;
  }
  return std::string();
}

// The first <object> in document order, without recursion (a page can nest
// deeply).
xmlNode* FirstObject(xmlNode* root) {
  xmlNode* node = root;
  while (node != nullptr) {
    if (NameIs(node, "object")) return node;
    if (node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != root && node->next == nullptr) node = node->parent;
    // Back at the root, everything below it has been visited; going on to its sibling would leave
    // the tree being searched.
    if (node == root) return nullptr;
    node = node->next;
  }
  return nullptr;
}

// The <param> elements within `object`, outside nested objects; the HTML
// parser may put them below other elements of a sloppy page.
void CollectParams(xmlNode* parent, PageObject* out, int depth) {
  // Bounds the recursion on a deeply nested page; params below that depth are left out.
  if (depth > 32) return;
  for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
    // Tested for each child, so the limit also holds after a nested call has filled the list.
    if (out->params.size() >= kMaxPageParams) return;
    if (NameIs(child, "object")) continue;
    if (NameIs(child, "param")) {
      const std::string name = Attribute(child, "name");
      const std::string value = Attribute(child, "value");
      // An empty value is kept, since it may be meant; a param without a name has nothing to set.
      if (!name.empty() && name.size() <= kMaxParamChars && value.size() <= kMaxParamChars)
        out->params.emplace_back(name, value);
      continue;
    }
    if (child->type == XML_ELEMENT_NODE) CollectParams(child, out, depth + 1);
  }
}

}  // namespace

int PageSide(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  long value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    // A seventh digit is refused before it is added, so the value stays within 999999 and cannot
    // overflow. Leading zeros count as digits too.
    if (digits >= 6) return 0;
    value = value * 10 + (text[i] - '0');
  }
  if (digits == 0) return 0;
  // Both letters are needed: in "480p" the p is not skipped, and the check for leftover text below
  // returns 0, as it does for "50%".
  if (i + 1 < text.size() && (text[i] == 'p' || text[i] == 'P') && (text[i + 1] == 'x' || text[i + 1] == 'X'))
    i += 2;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i != text.size()) return 0;
  if (value < kMinPageSide || value > kMaxPageSide) return 0;
  return static_cast<int>(value);
}

PageResult ReadPage(const std::string& bytes, PageObject* object) {
  *object = PageObject{};
  // Also keeps the size well within the int that the parser takes.
  if (bytes.size() > kMaxPageBytes) return PageResult::kTooLarge;
  const int options = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_RECOVER;
  htmlDocPtr doc = htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8", options);
  if (doc == nullptr) return PageResult::kNotHtml;
  xmlNode* root = xmlDocGetRootElement(doc);
  xmlNode* found = root != nullptr ? FirstObject(root) : nullptr;
  if (found == nullptr) {
    xmlFreeDoc(doc);
    return PageResult::kNoObject;
  }
  object->width = PageSide(Attribute(found, "width"));
  object->height = PageSide(Attribute(found, "height"));
  CollectParams(found, object, 0);
  xmlFreeDoc(doc);
  return PageResult::kOk;
}

const char* PageResultText(PageResult result) {
  switch (result) {
    case PageResult::kOk:
      return "read";
    case PageResult::kTooLarge:
      return "larger than 1 MiB";
    case PageResult::kNotHtml:
      return "not an HTML page";
    case PageResult::kNoObject:
      return "no <object> element";
  }
  return "unreadable";
}
