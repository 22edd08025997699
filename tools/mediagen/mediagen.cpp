/*
 * Runs ffmpeg and ffprobe as child processes and turns what they leave behind into values: a
 * clip's path or a packet list. Both go through RunProcess, which joins StartProcess, where the
 * pipe and child are made, to WaitProcess, which drains the pipe against a deadline and reaps the
 * child. Callers test only the exit code, since it stays -1 unless the child ended by itself in
 * time. A RunningProcess owns its pid and descriptor until WaitProcess consumes both, so it is
 * waited for once.
 */
#include "tools/mediagen/mediagen.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace mediagen {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zepwmf-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp rewrites the X's in place, hence the writable, null-terminated copy. On failure the
  // path stays empty, which the destructor takes as nothing to remove.
  if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  if (DIR* dir = ::opendir(path_.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      ::unlink((path_ + "/" + entry->d_name).c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(path_.c_str());
}

RunningProcess StartProcess(const std::vector<std::string>& argv) {
  RunningProcess process;
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the new program; the copy made on
  // descriptor 1 lacks the flag and survives. With the parent's write end closed after the spawn
  // too, the reader sees end of file once the child's output closes.
  if (::pipe2(fds, O_CLOEXEC) != 0) return process;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return process;
  }
  process.pid = pid;
  process.outFd = fds[0];
  return process;
}

ProcessResult WaitProcess(RunningProcess process, int timeoutMs) {
  ProcessResult result;
  if (process.pid < 0) return result;
  result.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char chunk[4096];
  for (;;) {
    // The cast truncates, so 0.6 ms left counts as 0 and ends the wait; poll thus gets at least 1
    // and never a negative, endless timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(process.pid, SIGKILL);
      break;
    }
    pollfd p{process.outFd, POLLIN, 0};
    // A timeout or an interrupting signal goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(process.outFd, chunk, sizeof(chunk));
    if (n <= 0) break;
    result.out.append(chunk, static_cast<size_t>(n));
  }
  ::close(process.outFd);
  int status = 0;
  ::waitpid(process.pid, &status, 0);
  // A child ended by a signal keeps -1, as a timed-out one does.
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs) {
  return WaitProcess(StartProcess(argv), timeoutMs);
}

std::string GenerateAsf(const std::string& dir, const MediaSpec& spec, const std::string& name) {
  const std::string path = dir + "/" + name;
  const std::string seconds = std::to_string(spec.seconds);
  const ProcessResult r = RunProcess(
      {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
       "-f", "lavfi", "-i", std::string("testsrc=size=") + spec.size + ":rate=" + std::to_string(spec.rate),
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050",
       "-t", seconds, "-c:v", "wmv2", "-b:v", "100k", "-g", "15", "-c:a", "wmav2", "-b:a", "32k",
       "-packet_size", std::to_string(spec.packetSize), "-f", "asf", path},
      30000);
  // Covers a failed start, a timeout and ffmpeg's own errors alike.
  if (r.exitCode != 0) return std::string();
  return path;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

std::vector<ProbePacket> ProbeWith(std::vector<std::string> argv, const std::string& input, int timeoutMs) {
  std::vector<ProbePacket> packets;
  for (const char* arg : {"-show_entries", "packet=stream_index,pts,size,flags", "-of", "csv=p=0"}) argv.push_back(arg);
  argv.push_back(input);
  const ProcessResult r = RunProcess(argv, timeoutMs);
  if (r.exitCode != 0) return packets;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    ProbePacket p;
    char flags[8] = {};
    long long pts = 0, size = 0;
    // A line such as "0,46,1024,K__" fills all four fields; one with "N/A" for its pts stops after
    // the first and is skipped.
    if (std::sscanf(line.c_str(), "%d,%lld,%lld,%7s", &p.streamIndex, &pts, &size, flags) != 4) continue;
    // Taken unscaled: ASF streams count in milliseconds.
    p.ptsMs = pts;
    p.size = size;
    p.key = flags[0] == 'K';
    packets.push_back(p);
  }
  return packets;
}

}  // namespace

std::vector<ProbePacket> ProbePackets(const std::string& input, int timeoutMs) {
  return ProbeWith({"ffprobe", "-v", "error"}, input, timeoutMs);
}

std::vector<ProbePacket> ProbePackets(const std::string& input, int timeoutMs, int seconds) {
  // For 5 seconds the interval reads "%+5": from the start, five seconds on.
  return ProbeWith({"ffprobe", "-v", "error", "-read_intervals", "%+" + std::to_string(seconds)}, input, timeoutMs);
}

}  // namespace mediagen
