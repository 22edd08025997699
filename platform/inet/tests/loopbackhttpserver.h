// A small HTTP/1.1 server on 127.0.0.1 for tests: serves scripted responses
// by path on a thread of its own, one connection at a time, and records the
// requests it got. Every wait is bounded; the destructor stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CLoopbackHttpServer {
 public:
  struct Response {
    enum Mode {
      kNormal,       // status, headers and the whole body
      kStallAfterHeaders,  // headers and half the body, then silence until stopped
      kCutHalfway,   // the full length announced, half the body sent, closed
      kCloseAtOnce,  // the connection closed without an answer
    };
    int status = 200;
    std::string body;
    std::vector<std::string> headers;  // extra "Name: value" lines
    Mode mode = kNormal;
  };
  struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the first header of that name (any case); "" when none.
    std::string Header(const std::string& name) const;
  };

  CLoopbackHttpServer();
  ~CLoopbackHttpServer();
  CLoopbackHttpServer(const CLoopbackHttpServer&) = delete;
  CLoopbackHttpServer& operator=(const CLoopbackHttpServer&) = delete;

  uint16_t Port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
  std::string Url(const std::string& pathAndQuery) const;
  // Serves `response` for `path` (without query); other paths answer 404.
  void Set(const std::string& path, Response response);
  std::vector<Request> Requests() const;

 private:
  void Run();
  void Serve(int fd);
  bool SendAll(int fd, const std::string& bytes);

  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_lock;
  std::map<std::string, Response> m_routes;
  std::vector<Request> m_requests;
  std::thread m_thread;
};
