/*
 * Turns the version text compiled in through ZEPTRACTRL_FILE_VERSION into its dotted form; a build
 * that leaves the macro undefined yields an empty string.
 */
#include "zeptractrl/bar/fileversion.h"

#ifndef ZEPTRACTRL_FILE_VERSION
#define ZEPTRACTRL_FILE_VERSION L""
#endif

std::wstring NormalizeFileVersion(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c == L' ') continue;
    out.push_back(c == L',' ? L'.' : c);
  }
  return out;
}

std::wstring ControlFileVersionText() { return NormalizeFileVersion(ZEPTRACTRL_FILE_VERSION); }
