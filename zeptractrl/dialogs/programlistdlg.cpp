/*
 * Keeps the entries handed over by SetPrograms and turns them into rows when the base class asks,
 * so they must be set before DoModal.
 */
#include "zeptractrl/dialogs/programlistdlg.h"

void CProgramListDlg::SetPrograms(std::vector<Entry> entries, int currentIndex) {
  m_entries = std::move(entries);
  m_current = currentIndex;
}

NameValueList CProgramListDlg::Rows() const {
  NameValueList rows;
  rows.reserve(m_entries.size());
  for (size_t i = 0; i < m_entries.size(); ++i) {
    // The sign is tested before the cast, since -1 would become a huge size_t. An index past the
    // end marks no row.
    const bool current = m_current >= 0 && static_cast<size_t>(m_current) == i;
    rows.emplace_back(FormatProgramStart(m_entries[i].start, current), m_entries[i].title);
  }
  return rows;
}
