// The options every player handle is made with: no configuration files,
// scripts, profiles, resume files, side files or key bindings of the user's
// are read, mpv takes no keyboard or mouse input (it reaches our window), and
// only the ASF demuxer over plain HTTP opens what it is given.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/wmp/soundprobe.h"

namespace platform {
namespace wmp {

struct OutputSetup {
  // The X window video is drawn into; 0: no video output.
  uint64_t wid = 0;
  // Sound to the default output of a sound server or card that is there
  // (none there, or a device that cannot open, is no error); false: no
  // audio output, decoded all the same.
  bool audio = false;
  // Where sound servers and cards are looked for; the process's own when
  // null.
  const SoundPlaces* sound = nullptr;
};

using OptionList = std::vector<std::pair<std::string, std::string>>;

// Set before mpv_initialize, in this order.
OptionList ConfinedOptions(const OutputSetup& setup);

}  // namespace wmp
}  // namespace platform
