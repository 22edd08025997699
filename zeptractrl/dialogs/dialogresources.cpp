/*
 * Constant tables of layout and text for the dialogs, kept apart from the code that builds the
 * windows. CReportListDlg stores a reference to its template, not a copy, so these objects rely on
 * their static storage to outlive it.
 */
#include "zeptractrl/dialogs/dialogresources.h"

namespace dialogres {

// The dialog is 360 wide (560 - 200); the list and the button both end at x = 352, leaving 8 at
// the right.
const ListDialogTemplate kAttributeDialog = {
    IDD_ATTRIBUTE, L"Infomations", RECT{200, 150, 560, 420}, RECT{8, 8, 352, 228}, RECT{272, 236, 352, 260}, 100,
};

const ListDialogTemplate kProgramListDialog = {
    IDD_PROGRAM_LIST, L"Program Parade", RECT{200, 150, 600, 470}, RECT{8, 8, 392, 278}, RECT{312, 286, 392, 310},
    110,
};

const AboutDialogTemplate kAboutDialog = {
    IDD_ABOUT,
    L"About ZEPTRA",
    RECT{240, 200, 620, 360},
    {
        L"ZEPTRA live video player control",
        L"Version 1.0",
        L"Copyright (C) ZEPTRA. All rights reserved.",
        L"http://www.zeptra.example/",
    },
    {
        RECT{12, 12, 368, 30},
        RECT{12, 34, 368, 52},
        RECT{12, 56, 368, 74},
        RECT{12, 78, 368, 96},
    },
    RECT{288, 120, 368, 144},
};

const wchar_t kOkText[] = L"OK";

const wchar_t kRowChannelId[] = L"Channel ID";
const wchar_t kRowChannelName[] = L"Channel Name";
const wchar_t kRowProvider[] = L"Provider";
const wchar_t kRowLanguage[] = L"Language";
const wchar_t kRowContent[] = L"Content";
const wchar_t kRowDescription[] = L"Description";
const wchar_t kRowClientCount[] = L"Client Count";
const wchar_t kRowIsp[] = L"ISP";

// The index is the number read from a "Content" attribute, so reordering the names changes what
// existing channels show.
const wchar_t* const kContentCategories[kContentCategoryCount] = {
    L"Unknown", L"Entertainment", L"Game", L"TV", L"Camera", L"Movie",
    L"Education", L"Life", L"Music", L"Sports", L"Cartoon",
};

}  // namespace dialogres
