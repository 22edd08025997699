// Generated media for the demo and the tests: temporary folders, bounded
// child processes (ffmpeg, ffprobe) and ASF files made from ffmpeg's lavfi
// test sources (wmv2 + wmav2, fixed packet size).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mediagen {

// A folder made with mkdtemp, removed with its files when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct ProcessResult {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;
  std::string out;  // standard output
};

// Runs `argv` (found on PATH), collecting its standard output; killed after
// `timeoutMs`.
ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs);

// Starts `argv` with its standard output read later by WaitProcess.
struct RunningProcess {
  int pid = -1;
  int outFd = -1;
};
RunningProcess StartProcess(const std::vector<std::string>& argv);
ProcessResult WaitProcess(RunningProcess process, int timeoutMs);

struct MediaSpec {
  double seconds = 2.0;
  int packetSize = 3200;
  const char* size = "96x64";
  int rate = 15;
};

// Generates an ASF file into `dir`; returns its path (empty on failure).
std::string GenerateAsf(const std::string& dir, const MediaSpec& spec = {}, const std::string& name = "media.asf");

std::vector<uint8_t> ReadFileBytes(const std::string& path);

// One packet as ffprobe lists it.
struct ProbePacket {
  int streamIndex = 0;
  int64_t ptsMs = 0;
  int64_t size = 0;
  bool key = false;
};
// The packets of a file or URL as ffprobe reads them.
std::vector<ProbePacket> ProbePackets(const std::string& input, int timeoutMs = 20000);
// The same for the first `seconds` of media read (a live stream that never
// ends); empty when ffprobe fails or does not end within `timeoutMs`.
std::vector<ProbePacket> ProbePackets(const std::string& input, int timeoutMs, int seconds);

}  // namespace mediagen
