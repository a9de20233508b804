/*
 * Serves JSON values over a Unix-domain socket and provides the matching client connection. The
 * endpoint accepts a connection, takes a slot for it and starts a session, which feeds what it
 * reads into a splitter and delivers one value at a time, reading on only while delivery allows
 * it. A session's read and write handlers run on its strand, and the next accept is armed only
 * once the previous one has been dealt with. Endpoint and sessions share one host object carrying
 * the limits. The client side uses blocking calls on a plain descriptor instead.
 */
#include "tarncore/rpc/ipc.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "support/go_format.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/json_stream.h"
#include "tarncore/rpc/stream_session.h"

namespace tarncore::rpc {

namespace {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

constexpr size_t kReadChunk = 64 * 1024;
// Wait before accepting again after a failed accept (out of descriptors).
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// State common to the endpoint and its sessions, handed to each session as a shared_ptr. The
// limits are copied out of the config, while the server is held by reference only.
struct Shared : SessionHost {
  Shared(Server& s, const IPCConfig& config)
      : server(s),
        max_message(config.max_message_size),
        max_unsent(config.max_unsent),
        unsent_timeout(config.unsent_timeout),
        conns(config.max_connections, "ipc") {}
  Server& server;
  const size_t max_message;
  const size_t max_unsent;
  const std::chrono::milliseconds unsent_timeout;
  ConnLimit conns;
};

// A connection on the Unix socket: a stream of JSON values each way.
class IpcSession final : public StreamSession<IpcSession, Shared> {
 public:
  IpcSession(local::socket socket, std::shared_ptr<Shared> shared, ConnLimit::Slot slot)
      : StreamSession(shared, shared->max_unsent, shared->unsent_timeout),
        socket_(std::move(socket)),
        strand_(asio::make_strand(socket_.get_executor())),
        slot_(std::move(slot)) {}

  void Start(std::shared_ptr<ServerConn> conn) {
    Track();
    // The connection is attached before the first read is posted, so no value can arrive while the
    // session has none.
    Attach(std::move(conn));
    Post([self = shared_from_this()] { self->DoRead(); });
  }

 private:
  friend StreamSession;

  const asio::strand<asio::any_io_executor>& executor() const { return strand_; }

  // The bytes of message must stay alive until the handler runs, and no second write may start
  // before then: async_write may need several partial writes, and another one would mix its bytes
  // in between.
  template <class Handler>
  void AsyncWriteMessage(asio::const_buffer message, Handler&& handler) {
    asio::async_write(socket_, message, asio::bind_executor(strand_, std::forward<Handler>(handler)));
  }

  // The error_code overloads keep this from throwing when the peer has already gone. An
  // outstanding read then completes with an error and ends in ReadFailed.
  void CloseSocket() {
    boost::system::error_code ec;
    socket_.shutdown(local::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // Resumes at the splitter, not at the socket: a pause may have left complete values there, and a
  // peer waiting for their answers might never send the bytes that a new read would wait for.
  void ContinueReading() { Drain(); }

  // Only one read may be outstanding, as each fills the same chunk_; the splitter has copied the
  // previous bytes by the time Drain gets here. The captured pointer keeps the session and its
  // buffer alive until the read completes.
  void DoRead() {
    socket_.async_read_some(asio::buffer(chunk_),
                            asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec,
                                                                                     size_t n) { self->OnRead(ec, n); }));
  }

  void OnRead(boost::system::error_code ec, size_t n) {
    if (ec) return ReadFailed();
    splitter_.Feed(std::string_view(chunk_.data(), n));
    Drain();
  }

  // Delivers the complete values read so far; reads on unless paused.
  void Drain() {
    while (auto value = splitter_.Next()) {
      if (value->size() > host_->max_message) return TooLarge(value->size());
      // When Deliver returns false no new read starts, so further bytes wait in the kernel and
      // slow the peer down.
      if (!Deliver(std::move(*value))) return;
    }
    // What remains is an unfinished value. Its size is checked too, or a value that never ends
    // would grow the buffer without bound: with a limit of 100, 100 buffered bytes read on and 101
    // end the connection.
    if (splitter_.buffered() > host_->max_message) return TooLarge(splitter_.buffered());
    DoRead();
  }

  void TooLarge(size_t size) {
    log::Debug("IPC message too large, closing connection", "size", size, "limit", host_->max_message);
    std::string out;
    // The oversized value is never parsed, so its id is unknown and the answer goes out without
    // one.
    AppendErrorResponse(out, "", kInvalidRequestCode,
                        support::GoFormat("message too large (limit %d bytes)", host_->max_message));
    out.push_back('\n');
    (void)Write(std::move(out));
    End();
  }

  local::socket socket_;
  asio::strand<asio::any_io_executor> strand_;
  ConnLimit::Slot slot_;
  JsonStreamSplitter splitter_;
  std::array<char, kReadChunk> chunk_;
};

// Makes way for a new socket file at path: a leftover socket nobody listens
// on is removed; anything else that exists is an error.
support::Error ClearSocketPath(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link at path counts as something other than a
  // socket and is left alone.
  if (lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISSOCK(st.st_mode)) return support::Errorf("%s exists and is not a socket", path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return support::Errorf("socket: %s", std::strerror(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Relies on Listen having checked the length first; the zeroed addr supplies the terminating
  // zero byte.
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Saved at once, because close may overwrite errno.
  const int err = errno;
  close(fd);
  if (rc == 0) return support::Errorf("IPC endpoint %s is in use by another process", path);
  // Only a refused connection shows that nobody listens. Any other failure, such as missing
  // permission, proves nothing, so the file stays.
  if (err != ECONNREFUSED) return support::Errorf("IPC endpoint %s: %s", path, std::strerror(err));
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return support::Errorf("removing stale IPC endpoint %s: %s", path, std::strerror(errno));
  }
  return {};
}

class Endpoint final : public IPCEndpoint {
 public:
  Endpoint(Server& server, IPCConfig config)
      : config_(std::move(config)), acceptor_(ioc_), shared_(std::make_shared<Shared>(server, config_)) {}
  ~Endpoint() override { Stop(); }

  support::Error Listen() {
    const std::string& path = config_.path;
    // The socket is bound under a temporary name, restricted to the owner,
    // and then renamed into place, so nobody can connect before the mode is set.
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    // The temporary name is the longer of the two, so checking it covers both. Equality is refused
    // as well, to leave room for the terminating zero byte.
    if (tmp.size() >= sizeof(sockaddr_un::sun_path)) {
      return support::Errorf("IPC path too long: %s (at most %d bytes)", path, sizeof(sockaddr_un::sun_path) - 8);
    }
    if (support::Error err = ClearSocketPath(path)) return err;
    // A run with the same process id may have left this name behind, and bind fails on an existing
    // file.
    unlink(tmp.c_str());
    boost::system::error_code ec;
    acceptor_.open(local(), ec);
    if (!ec) acceptor_.bind(local::endpoint(tmp), ec);
    if (ec) return support::Errorf("listen unix %s: %s", path, ec.message());
    if (chmod(tmp.c_str(), 0600) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
      const int err = errno;
      unlink(tmp.c_str());
      return support::Errorf("listen unix %s: %s", path, std::strerror(err));
    }
    struct stat st;
    // Renaming keeps the inode, so this identifies the file bound above. It is recorded before
    // listen, so that Stop also removes the file when listen fails.
    if (stat(path.c_str(), &st) == 0) inode_ = st.st_ino;
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return support::Errorf("listen unix %s: %s", path, ec.message());
    // The accept is queued before the threads start, since run() returns at once when the
    // io_context has no work.
    DoAccept();
    // At least one thread runs even if the config asks for 0; without it no accept would ever
    // complete.
    for (size_t i = 0; i < std::max<size_t>(1, config_.threads); ++i) threads_.emplace_back([this] { ioc_.run(); });
    return {};
  }

  const std::string& path() const override { return config_.path; }

  // Must not be called from an I/O thread, because clearing threads_ joins them all. The context
  // is stopped first so that run() returns and the joins can finish; after that no handler can be
  // using the acceptor or the sessions.
  void Stop() override {
    if (stopped_) return;
    stopped_ = true;
    shared_->gate.Close();
    ioc_.stop();
    threads_.clear();
    boost::system::error_code ec;
    acceptor_.close(ec);
    shared_->Drain(ioc_, "IPC endpoint stopped with sessions still referenced");
    // Remove the socket file only if it is still the one created here.
    struct stat st;
    // An inode_ of 0 means that no file was put in place. A different inode means that another
    // process has since claimed the path, and its socket must survive.
    if (inode_ != 0 && lstat(config_.path.c_str(), &st) == 0 && st.st_ino == inode_) unlink(config_.path.c_str());
  }

 private:
  void DoAccept() {
    // Each path through this handler arms at most one further accept, so accept handlers never
    // overlap even with several I/O threads.
    acceptor_.async_accept([this](boost::system::error_code ec, local::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        log::Error("IPC accept failed", "err", ec.message());
        // Out of descriptors: accepting again at once would only spin.
        backoff_.expires_after(kAcceptBackoff);
        backoff_.async_wait([this](boost::system::error_code wait_ec) {
          if (!wait_ec && acceptor_.is_open()) DoAccept();
        });
        // The timer arms the next accept; falling through would arm a second one.
        return;
      } else {
        log::Trace("accepted conn", "conn", config_.path);
        // At the cap the connection idle the longest makes room.
        auto slot = shared_->conns.TryAcquire([this] { return shared_->CloseLongestIdle(); });
        if (!slot) {
          if (size_t unsaid = 0; refusals_.Due(unsaid)) {
            log::Warn("IPC connection refused: too many open", "max", shared_->conns.max(), "unlogged", unsaid);
          }
          socket.close(ec);
          DoAccept();
          return;
        }
        auto session = std::make_shared<IpcSession>(std::move(socket), shared_, std::move(*slot));
        auto conn = shared_->server.OpenConn(std::make_shared<SessionTransport<IpcSession>>(session),
                                             OptionMethodInvocation | OptionSubscriptions);
        // Without a connection the session is never started, and accepting simply goes on.
        if (conn) session->Start(std::move(conn));
      }
      DoAccept();
    });
  }

  // Members are initialised in this order: acceptor_ and backoff_ need ioc_, and shared_ reads its
  // limits from config_.
  const IPCConfig config_;
  asio::io_context ioc_;
  local::acceptor acceptor_;
  asio::steady_timer backoff_{ioc_};
  RefusalLog refusals_;  // used by the accepting handler only
  std::shared_ptr<Shared> shared_;
  std::vector<std::jthread> threads_;
  ino_t inode_ = 0;
  bool stopped_ = false;
};

// ---- client side ----

class IpcClientConn final : public ClientConn {
 public:
  // Takes ownership of fd, which the destructor closes.
  explicit IpcClientConn(int fd) : fd_(fd) {}
  ~IpcClientConn() override {
    Close();
    ::close(fd_);
  }

  support::Error Send(std::string message) override {
    // Held for the whole message, since send may take only part of it and a second sender could
    // otherwise slip its bytes in between.
    std::lock_guard lock(send_mu_);
    message.push_back('\n');
    size_t off = 0;
    while (off < message.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // would end the process.
      const ssize_t n = ::send(fd_, message.data() + off, message.size() - off, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return support::Errorf("write unix: %s", std::strerror(errno));
      }
      off += static_cast<size_t>(n);
    }
    return {};
  }

  std::optional<std::string> Receive() override {
    for (;;) {
      // One recv may bring several values, so those already buffered go out before blocking again.
      if (auto v = splitter_.Next()) return v;
      char buf[kReadChunk];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // End of stream and a failed read look the same to the caller; a value cut short by either
      // is dropped.
      if (n <= 0) return std::nullopt;
      splitter_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
  }

  // Shutting the socket down wakes a blocked Receive; the descriptor itself
  // is closed only in the destructor, after the reader has been joined.
  void Close() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  const int fd_;
  std::mutex send_mu_;
  JsonStreamSplitter splitter_;  // reader thread only
};

}  // namespace

support::Result<std::unique_ptr<IPCEndpoint>> NewIPCServer(Server& server, IPCConfig config) {
  auto ep = std::make_unique<Endpoint>(server, std::move(config));
  // On failure ep is destroyed here, and its destructor runs Stop, which undoes whatever Listen
  // had set up.
  if (support::Error err = ep->Listen()) return support::Fail(err);
  return std::unique_ptr<IPCEndpoint>(std::move(ep));
}

support::Result<std::unique_ptr<Client>> DialIPC(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return support::Fail(support::Errorf("IPC path too long: %s", path));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return support::Fail(support::Errorf("socket: %s", std::strerror(errno)));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    close(fd);
    return support::Fail(support::Errorf("dial unix %s: %s", path, std::strerror(err)));
  }
  // From here the connection object owns fd; the failure path above has to close it itself.
  return std::make_unique<Client>(std::make_unique<IpcClientConn>(fd));
}

}  // namespace tarncore::rpc
