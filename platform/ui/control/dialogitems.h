// The window classes of dialog items: "Static" (draws its text), "Button"
// (a push button that tells its parent WM_COMMAND/BN_CLICKED on a
// left-button release inside it or on the space key), a read-only text box
// drawn like a static, a check box and an editable text box. Registered
// once per process.
//
// The check box turns over on a left-button release inside it (pressed
// there) or on the space key and then tells its parent BN_CLICKED; its
// state is read and set with BM_GETCHECK/BM_SETCHECK (BST_CHECKED).
//
// The edit box takes the focus on a click (the caret goes to the character
// boundary nearest the click). Typing comes as WM_CHAR: a character is
// inserted at the caret unless the text holds its limit already (or, in a
// number box, it is not a digit 0-9); backspace removes the character
// before the caret. Delete removes the one after it; Left, Right, Home and
// End move the caret. Each change tells the parent EN_CHANGE. The caret is
// drawn while the box has the focus. EM_LIMITTEXT sets the limit (0: the
// largest), EM_GETLIMITTEXT reads it; EM_GETSEL gives the caret in both
// halves. Text set from outside is kept whole and the caret goes to its end.
#pragma once

#include "platform/ui/uitypes.h"

extern const wchar_t kStaticClass[];
extern const wchar_t kButtonClass[];
extern const wchar_t kTextBoxClass[];
extern const wchar_t kCheckBoxClass[];
extern const wchar_t kEditClass[];

constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT EM_GETLIMITTEXT = 0x00D5;
constexpr WORD EN_CHANGE = 0x0300;
// Edit style: digits only.
constexpr DWORD ES_NUMBER = 0x2000;

// The limit of an edit box that was given none, and the largest one.
constexpr int kEditDefaultLimit = 1024;
constexpr int kEditLargestLimit = 32767;

void RegisterDialogItemClasses();
