// A stand-in for the desktop's web opener in tests: an "xdg-open" script in
// a temporary folder put first on the search path (restored, and the folder
// removed, at the end). Each start records its arguments, one a line, and
// where its standard input comes from ("stdin=<target>"), in a file of its
// own. No browser is ever started.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class FakeWebOpener {
 public:
  // `withOpener` false: the folder on the path has no opener at all.
  explicit FakeWebOpener(bool withOpener = true) {
    char pattern[] = "/tmp/fake_opener_XXXXXX";
    if (const char* p = mkdtemp(pattern)) m_dir = p;
    if (const char* path = getenv("PATH")) {
      m_hadPath = true;
      m_oldPath = path;
    }
    if (m_dir.empty()) return;
    if (withOpener) {
      const std::string script = m_dir + "/xdg-open";
      std::ofstream(script) << "#!/bin/sh\n"
                               "PATH=/usr/bin:/bin\n"
                               "d='" << m_dir << "'\n"
                               "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done;"
                               " printf 'stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\"; } > \"$d/tmp.$$\"\n"
                               "mv \"$d/tmp.$$\" \"$d/run.$$\"\n";
      chmod(script.c_str(), 0755);
    }
    setenv("PATH", m_dir.c_str(), 1);
  }
  ~FakeWebOpener() {
    if (m_hadPath) {
      setenv("PATH", m_oldPath.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    for (const std::string& name : Names(""))
      unlink((m_dir + "/" + name).c_str());
    if (!m_dir.empty()) rmdir(m_dir.c_str());
  }
  FakeWebOpener(const FakeWebOpener&) = delete;
  FakeWebOpener& operator=(const FakeWebOpener&) = delete;

  bool Ready() const { return !m_dir.empty(); }
  // The records of the starts finished so far.
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs;
    for (const std::string& name : Names("run.")) {
      std::ifstream in(m_dir + "/" + name);
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      runs.push_back(lines);
    }
    return runs;
  }
  // Waits for `count` records (at most 20 s; the opener is a process of its
  // own) and returns them.
  std::vector<std::vector<std::string>> WaitForRuns(size_t count) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Names("run.").size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Runs();
  }

 private:
  std::vector<std::string> Names(const std::string& prefix) const {
    std::vector<std::string> names;
    if (m_dir.empty()) return names;
    if (DIR* d = opendir(m_dir.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string m_dir;
  std::string m_oldPath;
  bool m_hadPath = false;
};
