// The session code the message-stream transports (WebSocket and IPC) share:
// the endpoint's registry of live sessions, the one-at-a-time writer over a
// bounded queue, the orderly close, and pausing and resuming the reader.
// Each transport adds only how it reads, writes one message and closes its
// socket. Internal to this library: include only from .cpp files that
// already use Asio.
#pragma once

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "support/error.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/server.h"
#include "tarncore/rpc/session_io.h"
#include "tarncore/rpc/transport.h"

namespace tarncore::rpc {

inline constexpr support::ErrorDef ErrConnClosed{"use of closed network connection"};
inline constexpr support::ErrorDef ErrPeerNotReading{"connection write queue full"};


// Steady-clock ticks, for the sessions' idle times.
inline int64_t SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// A session the endpoint can shut down after its I/O threads have stopped,
// or close at the connection cap when it has been idle the longest.
class Abandonable {
 public:
  virtual ~Abandonable() = default;
  virtual void Abandon() = 0;
  // Since when (SteadyNow) the session has done nothing; 0 while it is
  // busy, and then it is never closed for room. Thread-safe.
  virtual int64_t IdleSince() const = 0;
  // Closes the session if it is still idle. Thread-safe; never blocks.
  virtual void CloseIdle() = 0;
};

// What an endpoint shares with its sessions: the gate through which other
// threads reach its I/O threads, and the sessions still alive.
class SessionHost {
 public:
  PostGate gate;

  void Track(const void* key, std::weak_ptr<Abandonable> session);
  void Untrack(const void* key);

  // Abandons every live session, then runs the handlers the closes completed
  // until none is left, for at most 10 seconds: a session must not outlive
  // the I/O context its socket belongs to, and a request thread may still
  // hold one for a moment. REQUIRES: the gate is closed and the context's
  // threads have stopped.
  void Drain(boost::asio::io_context& ioc, log::Msg stuck_message);

  // At the connection cap: closes the session idle the longest, so a new
  // connection takes its place; false when every session is busy.
  bool CloseLongestIdle();

 private:
  std::mutex mu_;
  std::unordered_map<const void*, std::weak_ptr<Abandonable>> sessions_;  // guarded by mu_
};

// One connection that carries whole JSON messages both ways. Derived
// supplies, called on the session's executor only:
//   executor()                    the strand the session's handlers run on
//   AsyncWriteMessage(buf, fn)    writes one message, then fn(ec, n) on it
//   CloseSocket()                 shuts the socket down and closes it
//   ContinueReading()             reads on after a pause
// Host is the endpoint's shared state, a SessionHost.
template <class Derived, class Host>
class StreamSession : public std::enable_shared_from_this<Derived>, public Abandonable {
 public:
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // Queues one message. Thread-safe; never blocks on the peer.
  support::Error Write(std::string message) {
    switch (queue_.Add(std::move(message))) {
      case WriteQueue::Push::kQueued:
        return {};
      case WriteQueue::Push::kStartWrite:
        if (!Post([self = Self()] { self->DoWrite(); })) return ErrConnClosed;
        return {};
      case WriteQueue::Push::kFull:
        CloseStalled();
        return ErrPeerNotReading;
      case WriteQueue::Push::kClosed:
        break;
    }
    return ErrConnClosed;
  }

  size_t Backlog() const { return queue_.Bytes(); }

  // Idle: nothing received, nothing left to send, for the longest.
  int64_t IdleSince() const override { return queue_.Bytes() == 0 ? last_active_.load() : 0; }
  void CloseIdle() override { RequestClose(); }

  // Closes once the queued messages are written. Thread-safe.
  void RequestClose() {
    Post([self = Self()] {
      self->closing_ = true;
      if (!self->writing_) self->CloseNow();
    });
  }

  // The peer does not read: closes once the message being written is, or
  // after the unsent timeout if it is not. Thread-safe.
  void CloseStalled() {
    Post([self = Self()] {
      StreamSession& s = *self;
      s.closing_ = true;
      if (!s.writing_) return s.CloseNow();
      if (s.stall_timer_) return;
      s.stall_timer_.emplace(s.Impl().executor());
      s.stall_timer_->expires_after(s.unsent_timeout_);
      s.stall_timer_->async_wait([self](boost::system::error_code ec) {
        if (ec) return;
        log::Debug("RPC peer does not read its answers, closing the connection");
        self->ReadFailed();
      });
    });
  }

  // After the I/O threads have stopped.
  void Abandon() override {
    CloseNow();
    End();
  }

 protected:
  StreamSession(std::shared_ptr<Host> host, size_t max_unsent, std::chrono::milliseconds unsent_timeout)
      : host_(std::move(host)), queue_(max_unsent), unsent_timeout_(unsent_timeout) {}
  ~StreamSession() override { host_->Untrack(this); }

  // Lets the endpoint abandon this session when it stops.
  void Track() { host_->Track(this, this->weak_from_this()); }

  // Starts serving conn: messages go to it through Deliver, and its resume
  // continues a paused reader.
  void Attach(std::shared_ptr<ServerConn> conn) {
    conn_ = std::move(conn);
    conn_->SetResume([weak = this->weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->Post([self] {
        if (self->paused_ && !self->closed_) {
          self->paused_ = false;
          self->ContinueReading();
        }
      });
    });
  }

  // Hands one received message to the connection; returns whether to read
  // on now.
  bool Deliver(std::string message) {
    last_active_ = SteadyNow();
    switch (conn_->Deliver(std::move(message))) {
      case ServerConn::Flow::kContinue:
        return true;
      case ServerConn::Flow::kPause:
        paused_ = true;
        return false;
      case ServerConn::Flow::kStop:
        End();
        return false;
    }
    return false;
  }

  // The peer closed or the read failed.
  void ReadFailed() {
    End();
    CloseNow();
  }

  // Closes the socket at once; queued messages are dropped.
  void CloseNow() {
    if (closed_) return;
    closed_ = true;
    queue_.Close();
    if (stall_timer_) stall_timer_->cancel();
    Impl().CloseSocket();
  }

  // Tells the connection that no more input comes.
  void End() {
    if (ended_ || !conn_) return;
    ended_ = true;
    conn_->EndOfInput();
  }

  // Runs fn on the session's executor unless the endpoint is stopping;
  // returns whether it was posted.
  template <class Fn>
  bool Post(Fn&& fn) {
    return host_->gate.Run([&] { boost::asio::post(Impl().executor(), std::forward<Fn>(fn)); });
  }

  const std::shared_ptr<Host> host_;

 private:
  Derived& Impl() { return static_cast<Derived&>(*this); }
  std::shared_ptr<Derived> Self() { return this->shared_from_this(); }

  void DoWrite() {
    if (closed_) return;
    writing_ = true;
    Impl().AsyncWriteMessage(boost::asio::buffer(queue_.Front()),
                             [self = Self()](boost::system::error_code ec, size_t) {
                               StreamSession& s = *self;
                               s.writing_ = false;
                               s.last_active_ = SteadyNow();
                               if (ec) {
                                 s.CloseNow();
                               } else if (s.queue_.Pop()) {
                                 s.DoWrite();
                               } else if (s.closing_) {
                                 s.CloseNow();
                               }
                             });
  }

  std::shared_ptr<ServerConn> conn_;
  WriteQueue queue_;
  const std::chrono::milliseconds unsent_timeout_;
  std::atomic<int64_t> last_active_{SteadyNow()};
  // Used on the session's executor only (or after the I/O threads stopped).
  std::optional<boost::asio::steady_timer> stall_timer_;  // armed by CloseStalled
  bool paused_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool ended_ = false;
};

// The server's view of a stream session; it does not keep the session alive.
template <class Session>
class SessionTransport final : public Transport {
 public:
  explicit SessionTransport(std::weak_ptr<Session> session) : session_(std::move(session)) {}

  support::Error Write(std::string message) override {
    auto s = session_.lock();
    return s ? s->Write(std::move(message)) : support::Error(ErrConnClosed);
  }
  size_t Backlog() const override {
    auto s = session_.lock();
    return s ? s->Backlog() : 0;
  }
  void Close() override {
    if (auto s = session_.lock()) s->RequestClose();
  }

 private:
  std::weak_ptr<Session> session_;
};

}  // namespace tarncore::rpc
