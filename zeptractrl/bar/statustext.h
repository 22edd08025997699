// The bar's one-line status text by session state: 0 "Stopped", 1 stopped,
// 2 connecting, 3 buffering and 4 playing with the progress, 5 stopping;
// the channel name and the current program's title lead the others.
#pragma once

#include <cstdint>
#include <string>

std::wstring BuildStatusText(int32_t state, const std::wstring& name, const std::wstring& title, int32_t progress);
