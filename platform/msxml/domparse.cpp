/*
 * Parses bytes into a libxml2 tree and moves whole files between disk and memory. ParseDocument
 * readies the parser once per process, parses with document types barred, then prunes blank text;
 * the caller owns the tree it returns. A thread-local flag carries the refusal from the parser
 * callback back to ParseDocument, which works because the callback runs on the parsing thread.
 */
#include "platform/msxml/domparse.h"

#include <libxml/parser.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/msxml/msxml.h"

namespace msxml::detail {
namespace {

void EnsureParserReady() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Set while this thread parses: a document type declaration was met.
thread_local bool t_doctypeMet = false;

// Stops the parser at a document type declaration: no entity or external
// subset is ever read.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  t_doctypeMet = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

bool IsBlank(const xmlChar* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

// Removes white-space-only text nodes, as a DOM that does not preserve white
// space shows the tree. Iterative: the depth is the parser's to limit.
void DropBlankText(xmlDocPtr doc) {
  // Blank nodes are gathered first and freed after the walk, since freeing one during it would
  // lose the next link the walk follows. CDATA has its own node type, so blank CDATA stays.
  std::vector<xmlNodePtr> blanks;
  xmlNodePtr top = reinterpret_cast<xmlNodePtr>(doc);
  xmlNodePtr n = top->children;
  while (n && n != top) {
    if (n->type == XML_TEXT_NODE && IsBlank(n->content) && n->parent &&
        xmlNodeGetSpacePreserve(n->parent) != 1) {
      blanks.push_back(n);
    } else if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n && n != top && !n->next) n = n->parent;
    if (!n || n == top) break;
    n = n->next;
  }
  for (xmlNodePtr b : blanks) {
    xmlUnlinkNode(b);
    xmlFreeNode(b);
  }
}

}  // namespace

xmlDocPtr ParseDocument(const char* data, size_t size, const char* encoding) {
  if (size > kMaxDocumentBytes) return nullptr;
  EnsureParserReady();
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) return nullptr;
  // Clears what an earlier refused parse on this thread may have left, or every later document
  // would be refused too.
  t_doctypeMet = false;
  ctxt->sax->internalSubset = &RefuseDoctype;
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (encoding) options |= XML_PARSE_IGNORE_ENC;
  // The size check above keeps the cast to int in range.
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), size ? data : "", static_cast<int>(size), nullptr, encoding, options);
  if (doc && (t_doctypeMet || !ctxt->wellFormed || doc->intSubset || doc->extSubset || !xmlDocGetRootElement(doc))) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  if (doc) DropBlankText(doc);
  return doc;
}

bool ReadWholeFile(const std::string& path, size_t cap, std::string* bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return false;
  bytes->clear();
  char chunk[16384];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
    if (got == 0) break;
    // The size never exceeds cap, so the subtraction cannot wrap. With a cap of 20000, a first
    // read of 16384 leaves 3616, and a larger second read fails with the first chunk still in
    // bytes.
    if (got > cap - bytes->size()) return false;
    bytes->append(chunk, got);
  }
  return !std::ferror(f.get());
}

bool WriteDocument(xmlDocPtr doc, const std::string& path) {
  xmlChar* mem = nullptr;
  int size = 0;
  const char* encoding = doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
  xmlDocDumpMemoryEnc(doc, &mem, &size, encoding);
  if (!mem || size < 0) {
    xmlFree(mem);
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  bool ok = f && std::fwrite(mem, 1, static_cast<size_t>(size), f.get()) == static_cast<size_t>(size);
  xmlFree(mem);
  // Buffered bytes may be written out only at close, so its result counts; release keeps the
  // deleter from closing twice.
  if (f) ok = (std::fclose(f.release()) == 0) && ok;
  return ok;
}

}  // namespace msxml::detail
