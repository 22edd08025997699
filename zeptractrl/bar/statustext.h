// The bar's one-line status text by session state: 0 "Stopped", 1 stopped,
// 2 connecting, 3 buffering and 4 playing with the progress, 5 stopping;
// the channel name and the current program's title lead the others.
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
// the channel (error 0x...)".
std::wstring KernelErrorReason(uint32_t code);
