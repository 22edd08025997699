// CZEPTRACTRLPropPage: the player control's property page (dialog 201,
// caption string 200) as a form over the controls it edits. Opening reads
// the properties of the first control; applying writes them to every
// control, through each control's dispatch interface.
//
// Headless there is no page window: a host shows the fields (the check
// boxes FullScreen 213, "Enable Context Menu" 214, Mute 202, "Auto Start"
// 215, "Control Bar" 216, the number box Volume 204 and the text box
// "Channel Url:" 221) and edits them here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/iqkcontrol.h"

class CZEPTRACTRLPropPage {
 public:
  static constexpr int IDD = 201;
  static constexpr int IDS_CAPTION = 200;
  static constexpr int IDC_MUTE = 202;
  static constexpr int IDC_VOLUME = 204;
  static constexpr int IDC_FULLSCREEN = 213;
  static constexpr int IDC_ENABLECONTEXTMENU = 214;
  static constexpr int IDC_AUTOSTART = 215;
  static constexpr int IDC_CONTROLWND = 216;
  static constexpr int IDC_CHANNELURL = 221;

  struct Fields {
    bool fullScreen = false;
    bool enableContextMenu = true;
    bool mute = false;
    uint32_t volume = 100;  // whole numbers
    bool autoStart = true;
    bool controlWnd = true;
    std::wstring channelUrl;
    std::wstring waitingPage;  // not shown; written back as read
  };

  // Reads the fields from `control`; false when a property cannot be read.
  bool Open(IQKControl* control);
  // Writes the fields to every control; false when any write failed. The
  // channel address and the waiting page go only to a control that holds
  // another value, so applying the same address does not restart its
  // channel.
  bool Apply(const std::vector<IQKControl*>& controls) const;

  Fields& Values() { return m_fields; }
  const Fields& Values() const { return m_fields; }

 private:
  Fields m_fields;
};
