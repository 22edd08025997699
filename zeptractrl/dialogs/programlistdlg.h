// The program dialog (226, "Program Parade"): a copy of the channel's
// program entries and the index of the current one (-1 for none), one row
// per entry in list order: the start as local time (">" marks the current
// entry, " " the others) and the title.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zeptractrl/dialogs/reportlistdlg.h"

class CProgramListDlg : public CReportListDlg {
 public:
  struct Entry {
    std::wstring title;
    int64_t start = 0;  // local-clock seconds (the server's start shifted by the time zone)
  };

  CProgramListDlg() : CReportListDlg(dialogres::kProgramListDialog) {}
  void SetPrograms(std::vector<Entry> entries, int currentIndex);

 protected:
  NameValueList Rows() const override;

 private:
  std::vector<Entry> m_entries;
  int m_current = -1;
};
