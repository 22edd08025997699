// CProgramItem: one entry of a channel's playbill, filled by the playbill
// reader through the setters below.
#pragma once

#include <string>

#include "shared/iinformation.h"

class CProgramItem : public IProgramItem {
 public:
  QK_CLASS(CProgramItem)

  // The end of a program without announced end.
  static constexpr uint32_t kOpenEnd = 0xFFFFFFFFu;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetTitle(const wchar_t** out) override;
  HRESULT GetStart(uint32_t* out) override;
  HRESULT GetEnd(uint32_t* out) override;
  HRESULT GetLength(uint32_t* out) override;

  void SetTitle(const wchar_t* title) { m_title = title != nullptr ? title : L""; }
  void SetStart(uint32_t start) { m_start = start; }
  void SetEnd(uint32_t end) { m_end = end; }

 private:
  std::wstring m_title;
  uint32_t m_start = 0xFFFFFFFFu;
  uint32_t m_end = kOpenEnd;
};

// A new program item with the given values (one reference, the caller's).
HRESULT CreateProgramItem(const wchar_t* title, uint32_t start, uint32_t end, IProgramItem** out);
