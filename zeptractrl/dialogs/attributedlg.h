// The channel information dialog (224, "Infomations"): a list of {name,
// value} pairs set before it is shown.
#pragma once

#include "zeptractrl/dialogs/reportlistdlg.h"

class CAttributeDlg : public CReportListDlg {
 public:
  CAttributeDlg() : CReportListDlg(dialogres::kAttributeDialog) {}
  void SetAttributes(NameValueList attributes) { m_attributes = std::move(attributes); }
  const NameValueList& GetAttributes() const { return m_attributes; }

 protected:
  NameValueList Rows() const override { return m_attributes; }

 private:
  NameValueList m_attributes;
};
