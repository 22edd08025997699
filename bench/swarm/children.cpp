/*
 * Forks child processes, gathers their output through pipes and reaps them. A child's output and
 * its process end separately: Read closes the pipe at its end, while the ended flag is set only
 * after waitpid has reaped the pid. Entries stay in m_children, so an index from Start remains
 * valid. Callers need to keep calling Read, as a child blocks once its pipe is full.
 */
#include "bench/swarm/children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

int CChildren::Start(const std::vector<std::string>& argv, const std::string& address) {
  if (argv.empty()) return -1;
  int fds[2];
  // Close-on-exec keeps later children from inheriting this pipe; a stray write end would hide its
  // end from Read.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The environment is made before the fork: the child may only make
  // async-signal-safe calls until exec.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("ZEP_PEER_ADDRESS=", 0) != 0) env.emplace_back(*e);
  env.push_back("ZEP_PEER_ADDRESS=" + address);
  // Pointers are taken only once env is complete, since its growth could move the strings.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    // The signal mask survives exec, so it is emptied to let signals blocked here reach the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args[0], args.data(), envp.data());
    // A failed exec thus shows as a child that ends, not as -1 from Start.
    _exit(127);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  Child child;
  child.pid = pid;
  child.out = fds[0];
  m_children.push_back(std::move(child));
  return static_cast<int>(m_children.size()) - 1;
}

void CChildren::Read(int waitMs, const std::function<void(int, const std::string&)>& line) {
  std::vector<pollfd> fds;
  std::vector<size_t> which;
  for (size_t i = 0; i < m_children.size(); ++i) {
    if (m_children[i].out < 0) continue;
    fds.push_back(pollfd{m_children[i].out, POLLIN, 0});
    which.push_back(i);
  }
  if (fds.empty()) {
    // With no pipe open the wait still happens, so a polling caller does not spin.
    if (waitMs > 0) poll(nullptr, 0, waitMs);
    return;
  }
  if (poll(fds.data(), fds.size(), waitMs) <= 0) return;
  char buffer[4096];
  for (size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].revents == 0) continue;
    Child& child = m_children[which[k]];
    for (;;) {
      const ssize_t n = read(child.out, buffer, sizeof buffer);
      if (n > 0) {
        child.pending.append(buffer, static_cast<size_t>(n));
        // A child that writes without line ends cannot grow the swarm.
        if (child.pending.size() > 65536) child.pending.erase(0, child.pending.size() - 65536);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        close(child.out);
        child.out = -1;
      }
      break;
    }
    size_t at;
    // child refers into m_children, so the callback must not call Start, which may move the
    // elements. A tail without a line end stays pending.
    while ((at = child.pending.find('\n')) != std::string::npos) {
      const std::string text = child.pending.substr(0, at);
      child.pending.erase(0, at + 1);
      line(static_cast<int>(which[k]), text);
    }
  }
}

void CChildren::Signal(int index, int signal) {
  if (index < 0 || static_cast<size_t>(index) >= m_children.size()) return;
  Child& child = m_children[static_cast<size_t>(index)];
  // Once reaped, the pid may belong to another process.
  if (!child.ended) kill(child.pid, signal);
}

bool CChildren::Ended(int index) {
  if (index < 0 || static_cast<size_t>(index) >= m_children.size()) return true;
  Child& child = m_children[static_cast<size_t>(index)];
  if (!child.ended && waitpid(child.pid, nullptr, WNOHANG) == child.pid) child.ended = true;
  return child.ended;
}

bool CChildren::AnyRunning() {
  bool any = false;
  // Ended stands first so that it runs, and reaps, for every child even when any is already true.
  for (size_t i = 0; i < m_children.size(); ++i) any = !Ended(static_cast<int>(i)) || any;
  return any;
}

void CChildren::KillAll() {
  for (Child& child : m_children) {
    if (!child.ended) {
      kill(child.pid, SIGKILL);
      while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      child.ended = true;
    }
    if (child.out >= 0) {
      close(child.out);
      child.out = -1;
    }
  }
}
