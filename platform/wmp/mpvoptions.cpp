#include "platform/wmp/mpvoptions.h"

namespace platform {
namespace wmp {

OptionList ConfinedOptions(const OutputSetup& setup) {
  OptionList o = {
      // Nothing of the user's: no config files, scripts, profiles, saved
      // positions, side files found next to the media.
      {"config", "no"},
      {"load-scripts", "no"},
      {"ytdl", "no"},
      {"osc", "no"},
      {"load-stats-overlay", "no"},
      {"load-osd-console", "no"},
      {"load-auto-profiles", "no"},
      {"use-filedir-conf", "no"},
      {"resume-playback", "no"},
      {"save-position-on-quit", "no"},
      {"sub-auto", "no"},
      {"audio-file-auto", "no"},
      {"cover-art-auto", "no"},
      {"autoload-files", "no"},
      // No input of its own: the host window gets the mouse and keyboard.
      {"input-default-bindings", "no"},
      {"input-builtin-bindings", "no"},
      {"input-vo-keyboard", "no"},
      {"input-cursor", "no"},
      {"input-media-keys", "no"},
      {"terminal", "no"},
      {"osd-level", "0"},
      // One stream, the address given: ASF over HTTP (no playlists, no
      // references to other files or protocols), bounded buffering.
      {"idle", "yes"},
      {"keep-open", "no"},
      {"load-unsafe-playlists", "no"},
      {"access-references", "no"},
      {"demuxer", "lavf"},
      {"demuxer-lavf-format", "asf"},
      // The stream's header names every stream and its codec, so the
      // demuxer does not wait for frames to guess a frame rate: the local
      // server starts a reader at the latest key frame, and when that came
      // only just before the reader did, the frames it waited for came at
      // the live pace (0.3 to 1.3 s before the first picture).
      {"demuxer-lavf-o", "protocol_whitelist=[http,tcp],fpsprobesize=0"},
      {"stream-lavf-o", "protocol_whitelist=[http,tcp]"},
      {"demuxer-max-bytes", "16MiB"},
      {"demuxer-max-back-bytes", "1MiB"},
      {"cache-on-disk", "no"},
      {"network-timeout", "20"},
      {"hwdec", "no"},
      // Scale to the window keeping the picture's aspect (stretch to fit).
      {"keepaspect", "yes"},
      {"video-unscaled", "no"},
  };
  if (setup.wid != 0) {
    o.emplace_back("wid", std::to_string(setup.wid));
    // The GPU output over EGL on X11, else plain X11. Only the X11 context:
    // probing the others (Wayland, DRM, Vulkan) reaches code that closes the
    // process's standard input when it fails.
    o.emplace_back("vo", "gpu,x11");
    o.emplace_back("gpu-context", "x11egl");
    // The video output lives as long as the player (black while idle), so
    // its X connection is set up and torn down once, with the player.
    o.emplace_back("force-window", "yes");
  } else {
    o.emplace_back("vo", "null");
  }
  if (setup.audio) {
    // The desktop's sound servers or the sound card, those that are there
    // (soundprobe.h); nothing else is tried (no JACK server started, no
    // SDL), and none is no error.
    o.emplace_back("ao", AudioOutputs(setup.sound ? *setup.sound : ProcessSoundPlaces()));
    o.emplace_back("audio-fallback-to-null", "yes");
  } else {
    o.emplace_back("ao", "null");
  }
  return o;
}

}  // namespace wmp
}  // namespace platform
