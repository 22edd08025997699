// The swarm's viewer processes: started with their own loopback address,
// their lines read as they come, stopped (SIGTERM: the viewer leaves the
// channel) or killed (SIGKILL: gone without a word), and always reaped.
// Each child also dies with the swarm (it asks for SIGKILL on its parent's
// death), so no viewer outlives a swarm that crashed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CChildren {
 public:
  CChildren() = default;
  CChildren(const CChildren&) = delete;
  CChildren& operator=(const CChildren&) = delete;
  // Kills and reaps every child still there.
  ~CChildren() { KillAll(); }

  // Starts `argv` with ZEP_PEER_ADDRESS=`address` and its stdout on a pipe;
  // the child's index, or -1.
  int Start(const std::vector<std::string>& argv, const std::string& address);
  // Hands every complete line the children wrote since the last call to
  // `line` (index, text), waiting at most `waitMs` for the first.
  void Read(int waitMs, const std::function<void(int, const std::string&)>& line);
  void Signal(int index, int signal);
  // Whether the child has ended (reaped then).
  bool Ended(int index);
  bool AnyRunning();
  size_t Count() const { return m_children.size(); }
  // SIGKILL to every child still running; each is reaped.
  void KillAll();

 private:
  struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of its stdout, -1 once closed
    std::string pending;
    bool ended = false;
  };
  std::vector<Child> m_children;
};
