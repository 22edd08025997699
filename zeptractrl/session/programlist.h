// A channel's program list as the control keeps it: titles with start times
// in local-clock seconds (the server's start shifted by the time zone), in
// ascending start order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProgramEntry {
  std::wstring title;
  int64_t start = 0;  // local-clock seconds
};

// The clock of program lists: UTC seconds now, and the C runtime's time-zone
// offset (seconds west of UTC). Tests replace it.
struct ProgramClock {
  int64_t (*now)() = nullptr;
  int32_t (*zoneWest)() = nullptr;
};
ProgramClock& GetProgramClock();
// Restores the system clock and time zone.
void ResetProgramClock();

// A server start time shifted into local-clock seconds: start minus the
// time-zone offset, the difference taken as a signed 32-bit value.
int64_t LocalProgramStart(uint32_t serverStart);
// Now in local-clock seconds, the frame of ProgramEntry::start.
int64_t LocalProgramNow();

// The index of the last entry whose start is not later than `now`; -1 when
// the list is empty or its first entry is later.
int32_t CurrentProgramIndex(const std::vector<ProgramEntry>& programs, int64_t now);
