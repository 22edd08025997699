/*
 * Builds libmpv's output list from evidence that each sound system is present: an environment
 * variable, a socket in the runtime directory, or a numbered line in the card list.
 * ProcessSoundPlaces gathers the places to look and AudioOutputs tests them, so a caller can pass
 * places of its own.
 */
#include "platform/wmp/soundprobe.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace platform {
namespace wmp {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The kernel's list of sound cards has a numbered line for each card (and
// " --- no soundcards ---" without one).
bool HasCard(const std::string& cardsFile) {
  std::ifstream in(cardsFile);
  std::string line;
  // A line starting " 0 [" counts as a card, since its first non-blank is a digit; at most 64
  // lines are read.
  for (int n = 0; n < 64 && std::getline(in, line); ++n) {
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line[first] >= '0' && line[first] <= '9') return true;
  }
  return false;
}

}  // namespace

SoundPlaces ProcessSoundPlaces() {
  SoundPlaces p;
  p.runtimeDir = Env("XDG_RUNTIME_DIR");
  p.pipewireRemote = Env("PIPEWIRE_REMOTE");
  p.pulseServer = Env("PULSE_SERVER");
  return p;
}

std::string AudioOutputs(const SoundPlaces& places) {
  std::string list;
  const auto add = [&list](const char* ao) { list += (list.empty() ? "" : ",") + std::string(ao); };
  const std::string dir = places.runtimeDir.empty() ? std::string() : places.runtimeDir + "/";
  // A named remote is enough by itself; the socket is looked for only when a runtime directory is
  // known.
  if (!places.pipewireRemote.empty() || (!dir.empty() && IsSocket(dir + "pipewire-0"))) add("pipewire");
  if (!places.pulseServer.empty() || (!dir.empty() && IsSocket(dir + "pulse/native"))) add("pulse");
  if (HasCard(places.cardsFile)) add("alsa");
  return list.empty() ? "null" : list;
}

}  // namespace wmp
}  // namespace platform
