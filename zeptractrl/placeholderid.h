// Ids of channel and station wrappers that are registered before the kernel
// knows their real id: "TempID" and six lower-case hex digits of a counter.
// Channels and stations have separate process-wide counters that start at 0
// and are incremented before use, so each first id is "TempID000001".
#pragma once

#include <string>

std::wstring NextChannelPlaceholderId();
std::wstring NextStationPlaceholderId();

// True when `id` begins with "TempID": the wrapper has no real id yet.
bool IsPlaceholderId(const wchar_t* id);

// Test support: both counters back to 0, as the process starts them (a test
// that made placeholders puts them back for the tests after it).
void ResetPlaceholderIdsForTest();
