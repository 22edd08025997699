#include "zeptractrl/session/programlist.h"

#include <ctime>

namespace {

int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }

int32_t SystemZoneWest() {
  tzset();
  return static_cast<int32_t>(timezone);
}

}  // namespace

ProgramClock& GetProgramClock() {
  static ProgramClock clock{SystemNow, SystemZoneWest};
  return clock;
}

void ResetProgramClock() { GetProgramClock() = ProgramClock{SystemNow, SystemZoneWest}; }

int64_t LocalProgramStart(uint32_t serverStart) {
  const uint32_t west = static_cast<uint32_t>(GetProgramClock().zoneWest());
  return static_cast<int32_t>(serverStart - west);
}

int64_t LocalProgramNow() {
  // Program starts are kept shifted by the time zone; now is shifted the
  // same way so the two compare in one frame.
  const ProgramClock& clock = GetProgramClock();
  return clock.now() - clock.zoneWest();
}

int32_t CurrentProgramIndex(const std::vector<ProgramEntry>& programs, int64_t now) {
  int32_t index = -1;
  for (size_t i = 0; i < programs.size() && programs[i].start <= now; ++i) index = static_cast<int32_t>(i);
  return index;
}
