// Stream sockets for the OBRI transports: TCP ("tcp://host:port") and Unix
// domain sockets ("unix:///path/to.sock"), as listeners and connections.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "pellet/io.h"
#include "support/result.h"

namespace obri::server {

// A listen or dial address split at the first "://".
struct ProtoAddr {
  std::string proto;  // "tcp" or "unix"
  std::string addr;   // "host:port" (empty host: every interface) or a path
};

// Fails with "Expected fully formed listening address, including the tcp://
// or unix:// prefix, given %s" when there is no "://".
support::Result<ProtoAddr> SplitProtoAddr(std::string_view proto_addr);

// A connected stream socket. Owns its descriptor: closed exactly once, by
// Close or the destructor. Read and Write may run on two threads at once;
// Shutdown may be called from any thread, any number of times, and wakes both.
class Conn final : public pellet::Reader, public pellet::Writer {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() override { Close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Connects to a listener.
  static support::Result<std::unique_ptr<Conn>> Dial(const ProtoAddr& to);

  support::Result<size_t> Read(std::span<uint8_t> buf) override;
  support::Error Write(std::span<const uint8_t> data) override;

  // A Write that can hand the socket nothing for this long fails ("write:
  // timed out"): the peer does not read. 0 (the default): no limit.
  void SetWriteTimeout(std::chrono::milliseconds timeout);

  // Writes what the socket takes now, without waiting (0 when it is full).
  support::Result<size_t> TryWrite(std::span<const uint8_t> data);

  struct Readiness {
    bool readable = false;  // bytes (or the end of the stream) wait to be read
    bool writable = false;
  };
  // Waits until the connection is readable or, when want_write, writable.
  support::Result<Readiness> Wait(bool want_write);

  // Ends both directions: blocked reads see end of stream, blocked writes
  // fail. The descriptor stays open until Close, so it cannot be reused under
  // a thread still using it. Idempotent.
  void Shutdown();
  // Closes the descriptor. REQUIRES: no thread is in Read or Write. Idempotent.
  void Close();

 private:
  int fd_;
  std::atomic<bool> shut_{false};
};

// A listening stream socket. Accept may block on one thread while Close is
// called from another: Close wakes it (Accept then fails with ErrListenerClosed).
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on the address. A Unix socket file is created with mode 0600; a
  // leftover file at the path is removed only when it is a socket. Errors
  // read as "listen tcp 127.0.0.1:46658: address already in use".
  static support::Result<std::unique_ptr<Listener>> Listen(const ProtoAddr& at);

  support::Result<std::unique_ptr<Conn>> Accept();
  // Stops listening and wakes a blocked Accept. Idempotent.
  void Close();

  // The bound address in the form Listen takes, with the chosen port when
  // the requested one was 0 ("tcp://127.0.0.1:40123").
  std::string Addr() const { return bound_; }

 private:
  Listener(int fd, std::string bound, std::string unix_path)
      : fd_(fd), bound_(std::move(bound)), unix_path_(std::move(unix_path)) {}

  int fd_;
  std::string bound_;
  std::string unix_path_;  // removed on destruction
  std::atomic<bool> closed_{false};
};

inline constexpr support::ErrorDef ErrListenerClosed{"use of closed network connection"};

}  // namespace obri::server
