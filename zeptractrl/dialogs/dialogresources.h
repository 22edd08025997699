// The resources of the player control's information, program and about
// dialogs: template ids, captions, item ids and layouts, and their texts.
#pragma once

#include "platform/ui/uitypes.h"

namespace dialogres {

constexpr int IDD_ATTRIBUTE = 224;
constexpr int IDD_ABOUT = 225;
constexpr int IDD_PROGRAM_LIST = 226;
// The list view of the information and program dialogs.
constexpr int IDC_LIST = 214;

// Templates of the two list dialogs: caption, size, the list and the OK
// button.
struct ListDialogTemplate {
  int id;
  const wchar_t* caption;
  RECT dialog;  // screen rectangle when shown
  RECT list;
  RECT ok;
  int firstColumnWidth;
};

extern const ListDialogTemplate kAttributeDialog;
extern const ListDialogTemplate kProgramListDialog;

// The about box's four lines: items kAboutFirstLine to kAboutFirstLine + 3.
constexpr int kAboutFirstLine = 1001;

// The about box: caption, size, four lines of text and the OK button.
struct AboutDialogTemplate {
  int id;
  const wchar_t* caption;
  RECT dialog;
  const wchar_t* lines[4];
  RECT lineRects[4];
  RECT ok;
};

extern const AboutDialogTemplate kAboutDialog;

extern const wchar_t kOkText[];

// Row names of the information dialog, in their order.
extern const wchar_t kRowChannelId[];
extern const wchar_t kRowChannelName[];
extern const wchar_t kRowProvider[];
extern const wchar_t kRowLanguage[];
extern const wchar_t kRowContent[];
extern const wchar_t kRowDescription[];
extern const wchar_t kRowClientCount[];
extern const wchar_t kRowIsp[];

// Content categories by number; kContentCategories[0] is "Unknown".
constexpr int kContentCategoryCount = 11;
extern const wchar_t* const kContentCategories[kContentCategoryCount];

}  // namespace dialogres
