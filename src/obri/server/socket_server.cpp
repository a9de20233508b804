#include "obri/server/socket_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "obri/server/net.h"
#include "obri/types/framing.h"
#include "obri/types/handler.h"
#include "obri/types/schema.h"
#include "pellet/buffered.h"
#include "support/chan.h"
#include "support/go_format.h"
#include "support/metrics.h"

namespace obri::server {
namespace {

constexpr support::ErrorDef ErrServerStopped{"server stopped"};
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Transactions a reader holds back from PrepareTx while it reads on.
constexpr size_t kMaxUnhinted = 256;

using Clock = std::chrono::steady_clock;

int64_t Now() { return Clock::now().time_since_epoch().count(); }

// A request read and its size on the wire.
struct Queued {
  ::types::Request req;
  size_t bytes = 0;
};

// The bytes of a connection's requests read and not yet answered.
class ByteBudget {
 public:
  explicit ByteBudget(size_t max) : max_(max) {}
  // Waits until n more bytes fit (or nothing is held: one large request
  // goes alone); false once closed.
  bool Acquire(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || held_ == 0 || held_ + n <= max_; });
    if (closed_) return false;
    held_ += n;
    return true;
  }
  void Release(size_t n) {
    std::lock_guard lock(mu_);
    held_ -= std::min(n, held_);
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t held_ = 0;      // guarded by mu_
  bool closed_ = false;  // guarded by mu_
};

}  // namespace

struct SocketServer::Connection {
  Connection(int id_, std::unique_ptr<Conn> conn_, size_t queue, size_t bytes)
      : id(id_), conn(std::move(conn_)), requests(queue), budget(bytes) {}

  const int id;
  std::unique_ptr<Conn> conn;
  // Steady-clock ticks: when the frame being read began (0 between frames),
  // and when the connection last read a frame or wrote an answer.
  std::atomic<int64_t> frame_start{0};
  std::atomic<int64_t> last_active{Now()};
  // The request thread puts at most one error here, with TrySend, so it
  // never waits on it; the room left is for the server's stop.
  support::Chan<support::Error> close_queue{2};
  // Bounded by SocketServerOptions::request_queue. The reader closes it
  // when the stream ends, after putting why in read_end (EOF or the read
  // error): the request thread reports it once every request before it is
  // answered.
  support::Chan<Queued> requests;
  ByteBudget budget;  // bounds the bytes in requests
  support::Chan<support::Error> read_end{1};
  // Set by the reader when the client ended its side: an answer that can
  // no longer be written is then the client's leaving, not an error.
  std::atomic<bool> client_done{false};
  bool closed = false;  // the closing thread is done; guarded by conns_mu_
  std::jthread read_thread;
  std::jthread request_thread;
  std::jthread closing_thread;

  // Wakes every thread of the connection that waits on the socket or on a
  // queue.
  void Interrupt() {
    conn->Shutdown();
    requests.Close();
    budget.Close();
  }
};

SocketServer::SocketServer(std::string proto_addr, types::Application& app, SocketServerOptions options)
    : BaseService("OBRIServer"), proto_addr_(std::move(proto_addr)), app_(app), options_(options) {}

SocketServer::~SocketServer() { Stop(); }

support::Error SocketServer::OnStart() {
  auto at = SplitProtoAddr(proto_addr_);
  if (!at) return at.error();
  auto listener = Listener::Listen(*at);
  if (!listener) return listener.error();
  listener_ = std::move(*listener);
  accept_thread_ = std::jthread([this] { AcceptLoop(); });
  if (options_.frame_timeout.count() > 0) frame_watch_ = std::jthread([this](std::stop_token st) { WatchFrames(st); });
  return {};
}

void SocketServer::OnStop() {
  if (listener_ == nullptr) return;  // never started
  listener_->Close();
  if (accept_thread_.joinable()) accept_thread_.join();
  if (frame_watch_.joinable()) {
    frame_watch_.request_stop();
    frame_watch_.join();
  }
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(conns_mu_);
    stopping_ = true;
    all = live_;
    conns_.clear();
  }
  for (auto& c : all) {
    (void)c->close_queue.TrySend(ErrServerStopped);
    c->Interrupt();
  }
  for (auto& c : all) {
    if (c->closing_thread.joinable()) c->closing_thread.join();
  }
  std::lock_guard lock(conns_mu_);
  live_.clear();
}

std::string SocketServer::ListenAddr() const { return listener_ ? listener_->Addr() : ""; }

size_t SocketServer::NumConnections() const {
  std::lock_guard lock(conns_mu_);
  return conns_.size();
}

void SocketServer::AcceptLoop() {
  for (;;) {
    (void)logger()->Info("Waiting for new connection...");
    auto conn = listener_->Accept();
    if (!conn) {
      if (!IsRunning() || conn.error() == ErrListenerClosed) return;
      (void)logger()->Error("Failed to accept connection: " + conn.error().Text());
      // Out of descriptors (or any other persistent failure): waiting a
      // little keeps the loop from spinning and flooding the log.
      std::this_thread::sleep_for(kAcceptBackoff);
      continue;
    }
    (void)logger()->Info("Accepted a new connection");
    ReapFinished();
    StartConnection(std::move(*conn));
  }
}

std::shared_ptr<SocketServer::Connection> SocketServer::LongestIdleLocked() {
  const std::optional<std::string> holder = role_.Holder();
  std::shared_ptr<Connection> idlest;
  // A connection in the middle of a frame counts as active since the
  // frame began: one that trickles a frame is as idle as one that sends
  // nothing.
  const auto active = [](const Connection& c) {
    const int64_t start = c.frame_start.load();
    return start != 0 ? start : c.last_active.load();
  };
  for (const auto& [id, c] : conns_) {
    if (holder == std::to_string(id)) continue;
    if (!idlest || active(*c) < active(*idlest)) idlest = c;
  }
  return idlest;
}

void SocketServer::CloseWith(Connection& c, support::Error why) {
  (void)c.close_queue.TrySend(std::move(why));
  c.Interrupt();
}

void SocketServer::StartConnection(std::unique_ptr<Conn> conn) {
  std::shared_ptr<Connection> c;
  std::shared_ptr<Connection> evicted;
  {
    std::lock_guard lock(conns_mu_);
    if (options_.max_connections > 0 && conns_.size() >= options_.max_connections) {
      evicted = LongestIdleLocked();
      if (!evicted) {
        static support::metrics::Counter* const refused = support::metrics::NewRegisteredCounter(
            "obri/connections_refused", "OBRI connections refused at the cap.");
        refused->Inc();
        (void)logger()->Error("Refused connection: too many open", {"max", options_.max_connections});
        conn->Close();
        return;
      }
      // Counted as closed at once, so the cap holds while it closes.
      conns_.erase(evicted->id);
    }
    if (options_.write_timeout.count() > 0) conn->SetWriteTimeout(options_.write_timeout);
    c = std::make_shared<Connection>(next_conn_id_++, std::move(conn), options_.request_queue, options_.request_bytes);
    conns_.emplace(c->id, c);
    live_.push_back(c);
  }
  if (evicted) {
    CloseWith(*evicted, support::Errorf("closed to make room for a new connection (%d open, the longest idle)",
                                        options_.max_connections));
  }
  try {
    c->read_thread = std::jthread([this, &c = *c] { ReadLoop(c); });
    c->request_thread = std::jthread([this, &c = *c] { RequestLoop(c); });
    c->closing_thread = std::jthread([this, &c = *c] { CloseLoop(c); });
  } catch (const std::system_error& e) {
    // The closing thread starts last, so it is not running: its work is
    // done here, for this connection only.
    (void)logger()->Error("Failed to start connection", {"conn", c->id, "error", std::string(e.what())});
    c->Interrupt();
    if (c->read_thread.joinable()) c->read_thread.join();
    if (c->request_thread.joinable()) c->request_thread.join();
    c->conn->Close();
    role_.Release(std::to_string(c->id));
    std::lock_guard lock(conns_mu_);
    conns_.erase(c->id);
    c->closed = true;
  }
}

void SocketServer::ReadLoop(Connection& c) {
  pellet::BufferedReader reader(*c.conn, options_.read_buffer);
  std::vector<uint8_t> frame;
  // Transactions queued but not yet hinted: the requests read from one
  // buffer fill are queued first, then hinted newest first, so the request
  // thread (which works from the oldest) and this thread work from opposite
  // ends of the run and meet in the middle.
  std::vector<std::string> unhinted;
  const auto hint = [&] {
    for (auto it = unhinted.rbegin(); it != unhinted.rend(); ++it) {
      app_.PrepareTx(std::span(reinterpret_cast<const uint8_t*>(it->data()), it->size()));
    }
    unhinted.clear();
  };
  for (;;) {
    // Nothing more is buffered: the next read may wait on the socket, so
    // the work in hand is done first.
    if (reader.buffered() == 0 || unhinted.size() >= kMaxUnhinted) hint();
    ::types::Request req;
    support::Error err;
    // Idle between frames for as long as the client likes; the frame's
    // time runs from its first byte.
    if (reader.buffered() == 0) {
      if (auto ready = c.conn->Wait(false); !ready) err = ready.error();
    }
    c.frame_start = Now();
    if (!err) err = types::ReadFrame(reader, options_.max_frame, frame);
    c.frame_start = 0;
    if (!err && !req.ParseFromArray(frame.data(), static_cast<int>(frame.size()))) err = types::ErrInvalidMessage;
    if (err) {
      if (err == pellet::ErrEOF) c.client_done = true;
      (void)c.read_end.TrySend(std::move(err));
      c.requests.Close();
      return;
    }
    c.last_active = Now();
    std::string tx;
    if (req.has_check_tx()) tx = req.check_tx().tx();
    if (req.has_deliver_tx()) tx = req.deliver_tx().tx();
    if (!c.budget.Acquire(frame.size())) return;  // the connection is closing
    if (!c.requests.Send(Queued{std::move(req), frame.size()})) return;
    if (!tx.empty()) unhinted.push_back(std::move(tx));
  }
}

void SocketServer::RequestLoop(Connection& c) {
  pellet::BufferedWriter writer(*c.conn, options_.write_buffer);
  while (auto queued = c.requests.Recv()) {
    const ::types::Request* req = &queued->req;
    ::types::Response res;
    if (IsConsensusCall(*req) && !role_.Claim(std::to_string(c.id))) {
      (void)logger()->Error("Refused a consensus call from a second connection",
                            {"conn", c.id, "holder", role_.Holder().value_or("")});
      res.mutable_exception()->set_error(kConsensusRoleTaken);
    } else if (req->has_query() || req->has_echo() || req->has_flush()) {
      // Query only reads; echo and flush never reach the application.
      types::Handle(app_, *req, res);
    } else {
      std::lock_guard lock(app_mu_);
      types::Handle(app_, *req, res);
    }
    c.budget.Release(queued->bytes);
    c.last_active = Now();
    // Written after the lock is released: a client that stops reading its
    // answers then holds up only its own connection, never the others.
    if (support::Error err = types::WriteMessage(res, writer)) {
      (void)c.close_queue.TrySend(c.client_done ? support::Error(pellet::ErrEOF)
                                                : support::Errorf("Error writing message: %v", err));
      return;
    }
    if (res.has_flush()) {
      if (support::Error err = writer.Flush()) {
        (void)c.close_queue.TrySend(c.client_done ? support::Error(pellet::ErrEOF)
                                                  : support::Errorf("Error flushing write buffer: %v", err));
        return;
      }
    }
  }
  // Every request before the end of the stream is answered. Without an end
  // the connection is being closed from elsewhere.
  const std::optional<support::Error> end = c.read_end.TryRecv();
  if (!end) return;
  if (*end == pellet::ErrEOF) {
    // The client half-closed: what it asked before is still delivered.
    (void)writer.Flush();
    (void)c.close_queue.TrySend(pellet::ErrEOF);
    return;
  }
  (void)c.close_queue.TrySend(support::Errorf("Error reading message: %v", *end));
}

void SocketServer::CloseLoop(Connection& c) {
  const std::optional<support::Error> first = c.close_queue.Recv();
  bool by_server;
  {
    std::lock_guard lock(conns_mu_);
    by_server = stopping_;
    conns_.erase(c.id);
  }
  if (by_server) {
    (void)logger()->Info("Closed connection", {"conn", c.id});
  } else if (first && *first == pellet::ErrEOF) {
    (void)logger()->Error("Connection was closed by client");
  } else if (first) {
    (void)logger()->Error("Connection error", {"error", *first});
  }
  c.Interrupt();
  c.read_thread.join();
  c.request_thread.join();
  c.conn->Close();
  role_.Release(std::to_string(c.id));
  std::lock_guard lock(conns_mu_);
  c.closed = true;
}

void SocketServer::WatchFrames(std::stop_token stop) {
  const auto limit = std::chrono::duration_cast<Clock::duration>(options_.frame_timeout).count();
  const auto every = std::clamp(options_.frame_timeout / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(500));
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    {
      std::unique_lock lock(mu);
      if (cv.wait_for(lock, stop, every, [] { return false; }); stop.stop_requested()) return;
    }
    std::vector<std::shared_ptr<Connection>> overdue;
    const int64_t now = Now();
    {
      std::lock_guard lock(conns_mu_);
      for (const auto& [id, c] : conns_) {
        const int64_t start = c->frame_start.load();
        if (start != 0 && now - start > limit) overdue.push_back(c);
      }
    }
    for (auto& c : overdue) {
      CloseWith(*c, support::Errorf("Error reading message: frame not complete within %dms", options_.frame_timeout.count()));
    }
  }
}

void SocketServer::ReapFinished() {
  std::vector<std::shared_ptr<Connection>> done;
  {
    std::lock_guard lock(conns_mu_);
    auto split = std::partition(live_.begin(), live_.end(), [](const auto& c) { return !c->closed; });
    done.assign(std::make_move_iterator(split), std::make_move_iterator(live_.end()));
    live_.erase(split, live_.end());
  }
  for (auto& c : done) {
    if (c->closing_thread.joinable()) c->closing_thread.join();
  }
}

}  // namespace obri::server
