/*
 * Generates the demo clip by running ffmpeg into a temporary folder, then splits the resulting ASF
 * file into its parts in memory. MakeDemoMedia runs the argument list from DemoMediaCommand under
 * a time limit and hands the file's bytes to SplitAsf. PackageSpanMs stands apart and spreads a
 * clip's length over its packages.
 */
#include "tools/demo/play/demomedia.h"

#include <sys/stat.h>

#include "tools/mediagen/mediagen.h"

namespace {

constexpr int kGenerateTimeoutMs = 60000;

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> DemoMediaCommand(const DemoMediaSpec& spec, const std::string& path, bool withCaption) {
  std::string video = "testsrc2=size=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                      ":rate=" + std::to_string(spec.rate);
  if (withCaption) {
    // The caption's running time is the media's own; it starts over with
    // the clip.
    video += ",drawtext=fontfile=" + spec.fontFile +
             ":text='ZEPTRA demo  %{pts\\:hms}':fontsize=28:fontcolor=white:box=1:boxcolor=black@0.6"
             ":x=20:y=h-50";
  }
  // The key frame distance is counted in frames, so twice the rate is two seconds: 50 frames at 25
  // a second.
  const std::string gop = std::to_string(spec.rate * 2);
  return {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
          "-f", "lavfi", "-i", video,
          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:beep_factor=4",
          "-t", std::to_string(spec.seconds),
          "-c:v", "wmv2", "-b:v", std::to_string(spec.videoKbps) + "k",
          "-maxrate", std::to_string(spec.videoKbps + 20) + "k", "-bufsize", std::to_string(spec.videoKbps + 20) + "k",
          "-g", gop, "-c:a", "wmav2", "-b:a", std::to_string(spec.audioKbps) + "k",
          "-packet_size", std::to_string(spec.packetSize), "-f", "asf", path};
}

bool MakeDemoMedia(const DemoMediaSpec& spec, mediagen::AsfParts* parts, std::string* error) {
  mediagen::TempDir dir;
  if (dir.Path().empty()) {
    *error = "cannot make a temporary folder for the media";
    return false;
  }
  const std::string path = dir.Path() + "/demo.asf";
  // The caption is asked for only when the font file exists, because drawtext would fail the whole
  // run without it.
  const mediagen::ProcessResult r =
      mediagen::RunProcess(DemoMediaCommand(spec, path, FileExists(spec.fontFile)), kGenerateTimeoutMs);
  if (!r.started || r.timedOut || r.exitCode != 0) {
    *error = "cannot generate the ASF stream with ffmpeg";
    return false;
  }
  // The packages are looked at only after the split has succeeded; a header with no packages
  // counts as a failure too.
  if (!mediagen::SplitAsf(mediagen::ReadFileBytes(path), parts) || parts->packages.empty()) {
    *error = "ffmpeg's output is no ASF stream with a fixed packet size";
    return false;
  }
  return true;
}

uint32_t PackageSpanMs(int seconds, size_t count) {
  if (seconds <= 0 || count == 0) return 1;
  // Adding half the count rounds to the nearest millisecond: 20 s over 300 packages gives 20150 /
  // 300 = 67.
  const uint64_t span = (static_cast<uint64_t>(seconds) * 1000 + count / 2) / count;
  // More than two packages a millisecond would round to 0, so the span is held at 1 at least.
  return span == 0 ? 1 : static_cast<uint32_t>(span);
}
