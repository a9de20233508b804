// FakeEndpoint: a stand-in for Corvane's RPC endpoint in tests. It answers
// every connection with one reply (chosen per request by a handler) and keeps
// the raw requests it read; with SetKeepAlive, it answers several requests
// per connection. Header-only, for the tests of every library that
// talks to Corvane.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::rpc::lib::client::testutil {

class FakeEndpoint {
 public:
  // Listens on a free loopback port, or on the Unix socket unix_path.
  explicit FakeEndpoint(const std::string& unix_path = "") {
    if (unix_path.empty()) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
      socklen_t len = sizeof sa;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
      remote_ = "tcp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      unix_path.copy(sa.sun_path, sizeof sa.sun_path - 1);
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
      remote_ = "unix://" + unix_path;
      unix_path_ = unix_path;
    }
    listen(fd_, 16);
    signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeEndpoint() {
    shutdown(fd_, SHUT_RDWR);  // wakes accept
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);  // wakes a read of a kept-alive connection
    }
    thread_.join();
    close(fd_);
    if (!unix_path_.empty()) unlink(unix_path_.c_str());
  }

  const std::string& remote() const { return remote_; }
  struct Reply {
    int status = 200;
    std::string body = R"({"jsonrpc":"2.0","id":"","result":{},"error":""})";
    bool silent = false;  // read the request, never answer
  };
  using Handler = std::function<Reply(const std::string& request)>;

  // The reply to every request from now on.
  void SetReply(int status, std::string body, bool silent = false) {
    SetHandler([reply = Reply{status, std::move(body), silent}](const std::string&) { return reply; });
  }
  void SetHandler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  // From now on, up to per_connection requests are answered on each
  // connection, with replies that ask to keep it open; after the last one
  // the connection is closed without notice, as a server closes an idle one.
  void SetKeepAlive(int per_connection) {
    std::lock_guard lock(mu_);
    per_connection_ = per_connection;
  }
  // Connections accepted so far.
  int connections() const {
    std::lock_guard lock(mu_);
    return connections_;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      std::unique_lock lock(mu_);
      if (stopping_) {
        close(conn);
        return;
      }
      conn_ = conn;
      ++connections_;
      const int per_connection = per_connection_;
      lock.unlock();
      std::string buffered;  // read past the last request: the client's next ones
      for (int served = 0; served < per_connection; ++served) {
        std::string req = ReadRequest(conn, buffered);
        if (req.empty()) break;  // the client closed it
        lock.lock();
        const Reply reply = handler_ ? handler_(req) : Reply{};
        requests_.push_back(std::move(req));
        lock.unlock();
        if (reply.silent) {
          char c;
          while (read(conn, &c, 1) > 0) {
          }  // until the client gives up
          break;
        }
        const std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                                 std::to_string(reply.body.size()) + "\r\nConnection: " +
                                 (per_connection > 1 ? "keep-alive" : "close") + "\r\n\r\n" + reply.body;
        const ssize_t written = write(conn, text.data(), text.size());
        lock.lock();
        if (!stopping_) {
          EXPECT_EQ(written, static_cast<ssize_t>(text.size()));
        }
        lock.unlock();
      }
      lock.lock();
      conn_ = -1;
      lock.unlock();
      close(conn);
    }
  }

  // The head and the Content-Length bytes of body that follow it, from the
  // bytes buffered and then from conn; what was read beyond stays buffered.
  static std::string ReadRequest(int conn, std::string& buffered) {
    std::string req = std::move(buffered);
    buffered.clear();
    char buf[4096];
    size_t want = std::string::npos;
    for (;;) {
      const size_t head_end = req.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        size_t length = 0;
        if (const size_t at = req.find("Content-Length: "); at != std::string::npos && at < head_end) {
          length = std::stoul(req.substr(at + 16));
        }
        want = head_end + 4 + length;
      }
      if (req.size() >= want) break;
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) return std::string();  // the client closed it
      req.append(buf, static_cast<size_t>(n));
    }
    buffered = req.substr(want);
    req.resize(want);
    return req;
  }

  int fd_ = -1;
  std::string remote_;
  std::string unix_path_;
  std::thread thread_;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<std::string> requests_;
  int per_connection_ = 1;
  int connections_ = 0;
  int conn_ = -1;  // the connection being served
  bool stopping_ = false;
};

// The body of a raw request.
inline std::string RequestBody(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

}  // namespace corvane::rpc::lib::client::testutil
