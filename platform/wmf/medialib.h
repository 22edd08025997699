// One-time set-up of the media library for the process: its own log off (the
// system keeps no log) and the cap on any single allocation it makes.
#pragma once

namespace wmf {
void EnsureMediaLibrary();
}  // namespace wmf
