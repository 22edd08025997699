// The bar's one-line status text by session state: 0 "Stopped", 1 stopped,
// 2 connecting, 3 buffering and 4 playing with the progress, 5 stopping;
// the channel name and the current program's title, those known, lead the
// others, followed by " - " only when there is a lead.
#pragma once

#include <cstdint>
#include <string>

std::wstring BuildStatusText(int32_t state, const std::wstring& name, const std::wstring& title, int32_t progress);

// The status text while the player cannot play the session's stream:
// the channel name and the program's title, then the reason.
std::wstring BuildPlayerErrorText(const std::wstring& name, const std::wstring& title, const std::wstring& reason);

// The reason shown for a player's error description: one line of at most
// 120 characters (control characters become spaces, surrounding spaces
// go); "Cannot play the stream" when nothing is left.
std::wstring PlayerErrorReason(const std::wstring& description);

// The reason shown after the kernel gave a play up with `code`: "Cannot play
// the channel: <cause> (error 0x...)" for a code whose cause is known
// (shared/playerrors.h), else "Cannot play the channel (error 0x...)".
std::wstring KernelErrorReason(uint32_t code);

// What the waiting page says: a line for the state and a hint below it.
struct WaitingText {
  std::wstring state;
  std::wstring hint;
  bool operator==(const WaitingText& o) const { return state == o.state && hint == o.hint; }
  bool operator!=(const WaitingText& o) const { return !(*this == o); }
};

// The waiting page's text for a kernel error `code` ("Cannot play the
// channel", the cause and the code) and for an address the bar refused
// (empty: none given; else not valid).
WaitingText KernelErrorWaitingText(uint32_t code);
WaitingText AddressWaitingText(bool empty);

// The waiting page's text by session state (as BuildStatusText), for a bar
// that has never been asked to play (`started` false) or that has just
// started a play the session has not polled yet (`playing`).
WaitingText BuildWaitingText(int32_t state, bool started, bool playing);
