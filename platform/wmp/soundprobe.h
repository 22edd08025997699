// Which sound outputs have something to talk to. libmpv tries the outputs it
// is given in order, and the sound systems' client libraries write their
// failures straight to the terminal (a missing PipeWire configuration, ALSA
// finding no card); an output is given only when its server or a sound card
// is there, and with none the player has no audio output (no error).
#pragma once

#include <string>

namespace platform {
namespace wmp {

// Where the sound systems are looked for.
struct SoundPlaces {
  std::string runtimeDir;      // XDG_RUNTIME_DIR: pipewire-0, pulse/native
  std::string pipewireRemote;  // PIPEWIRE_REMOTE
  std::string pulseServer;     // PULSE_SERVER
  std::string cardsFile = "/proc/asound/cards";
};

// The process's own (its environment, /proc/asound/cards).
SoundPlaces ProcessSoundPlaces();

// libmpv's "ao" list for what is there ("pipewire,pulse,alsa" when all
// are), or "null" when nothing is.
std::string AudioOutputs(const SoundPlaces& places);

}  // namespace wmp
}  // namespace platform
