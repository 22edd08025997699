// Reads what a web page says about the player control: the first <object>
// element's width and height and its <param name=... value=...> children,
// in page order. The page is HTML as browsers take it (libxml2's HTML
// parser, forgiving, no network); a page larger than kMaxPageBytes is
// refused before it is parsed.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

constexpr size_t kMaxPageBytes = 1u << 20;
constexpr size_t kMaxPageParams = 64;    // params past these are left out
constexpr size_t kMaxParamChars = 4096;  // a longer name or value is left out
constexpr int kMinPageSide = 16;
constexpr int kMaxPageSide = 8192;

struct PageObject {
  int width = 0;   // 0: the page gives none (or none that is a whole pixel count)
  int height = 0;
  std::vector<std::pair<std::string, std::string>> params;  // UTF-8
};

enum class PageResult { kOk, kTooLarge, kNotHtml, kNoObject };

PageResult ReadPage(const std::string& bytes, PageObject* object);

// A pixel count as a page writes it ("480", "480px"; spaces around), within
// kMinPageSide..kMaxPageSide; 0 for anything else (percentages included).
int PageSide(const std::string& text);

const char* PageResultText(PageResult result);
