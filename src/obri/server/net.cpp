/*
 * Wraps blocking TCP and Unix stream sockets as connections and listeners that report failures as
 * error values. An address is split at "://", its scheme picks the branch in Dial or Listen, and a
 * TCP address is resolved and its results tried in turn until one works. Ending is done in two
 * steps: shutdown wakes threads blocked on a descriptor, while close has to wait until they have
 * left it, since the kernel may give the same number to another file.
 */
#include "obri/server/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "support/go_format.h"

namespace obri::server {
namespace {

support::Error OpError(std::string_view op, const ProtoAddr& a, int err) {
  return support::Errorf("%s %s %s: %s", op, a.proto, a.addr, std::strerror(err));
}

// Splits "host:port"; the host may be empty or a bracketed IPv6 literal.
bool SplitHostPort(std::string_view addr, std::string& host, std::string& port) {
  // Splitting at the last colon keeps IPv6 literals whole: "[::1]:46658" gives "[::1]" and
  // "46658", and the brackets are dropped below because getaddrinfo takes the bare literal.
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = std::string(addr.substr(0, colon));
  port = std::string(addr.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !port.empty();
}

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// An empty host goes to getaddrinfo as null: with AI_PASSIVE that means the wildcard address to
// listen on, without it the loopback address to dial. The result is a list, which may mix IPv4 and
// IPv6, and is freed by its deleter.
support::Result<AddrInfoPtr> Resolve(const ProtoAddr& a, bool passive) {
  std::string host, port;
  if (!SplitHostPort(a.addr, host, port)) {
    return support::Fail(support::Errorf("address %s: missing port in address", a.addr));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return support::Fail(support::Errorf("lookup %s: %s", a.addr, gai_strerror(rc)));
  return AddrInfoPtr(res);
}

support::Result<sockaddr_un> UnixAddr(const ProtoAddr& a) {
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  // The path must leave one byte of sun_path unused. The structure starts zeroed and only the
  // path's own bytes are copied, so that byte ends the string.
  if (a.addr.empty() || a.addr.size() >= sizeof(sun.sun_path)) {
    return support::Fail(support::Errorf("unix socket path %q is empty or too long", a.addr));
  }
  std::memcpy(sun.sun_path, a.addr.data(), a.addr.size());
  return sun;
}

// Asks the kernel for the address, so a requested port 0 comes back as the port really chosen.
// Returns an empty string when getsockname fails; a family other than AF_INET is read as IPv6.
std::string BoundTcpAddr(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
    port = ntohs(in->sin_port);
    return support::GoFormat("tcp://%s:%d", host, port);
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
  port = ntohs(in6->sin6_port);
  return support::GoFormat("tcp://[%s]:%d", host, port);
}

// Turns off Nagle's algorithm, so a small request or answer is not held back waiting for an
// acknowledgement. A failure costs only latency and is ignored.
void SetNoDelay(int fd) {
  const int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

}  // namespace

support::Result<ProtoAddr> SplitProtoAddr(std::string_view proto_addr) {
  const size_t sep = proto_addr.find("://");
  if (sep == std::string_view::npos) {
    return support::Fail(support::Errorf(
        "Expected fully formed listening address, including the tcp:// or unix:// prefix, given %s", proto_addr));
  }
  return ProtoAddr{std::string(proto_addr.substr(0, sep)), std::string(proto_addr.substr(sep + 3))};
}

// ---- Conn

support::Result<std::unique_ptr<Conn>> Conn::Dial(const ProtoAddr& to) {
  if (to.proto == "unix") {
    auto sun = UnixAddr(to);
    if (!sun) return support::Fail(sun.error());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return support::Fail(OpError("dial", to, errno));
    // The Conn owns the descriptor before connect is tried, so each return below closes it.
    auto conn = std::make_unique<Conn>(fd);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*sun), sizeof(*sun)) != 0) {
      return support::Fail(OpError("dial", to, errno));
    }
    return conn;
  }
  if (to.proto != "tcp") return support::Fail(support::Errorf("dial %s: unknown network %s", to.addr, to.proto));
  auto ai = Resolve(to, false);
  if (!ai) return support::Fail(ai.error());
  // Reported only if the loop never gets as far as recording an error of its own.
  int last_errno = ECONNREFUSED;
  for (addrinfo* p = ai->get(); p != nullptr; p = p->ai_next) {
    const int fd = socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    auto conn = std::make_unique<Conn>(fd);
    if (connect(fd, p->ai_addr, p->ai_addrlen) == 0) {
      SetNoDelay(fd);
      return conn;
    }
    // Saved before conn is destroyed at the end of this pass, since closing the descriptor may
    // change errno. When no address works, the last failure is the one reported.
    last_errno = errno;
  }
  return support::Fail(OpError("dial", to, last_errno));
}

// May return fewer bytes than buf holds. REQUIRES: buf is not empty, because recv returns 0 for an
// empty buffer and that would be taken for the end of the stream.
support::Result<size_t> Conn::Read(std::span<uint8_t> buf) {
  for (;;) {
    const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return support::Fail(pellet::ErrEOF);
    if (errno == EINTR) continue;
    // A connection we shut down ourselves reads as ended.
    if (shut_.load()) return support::Fail(pellet::ErrEOF);
    return support::Fail(support::Errorf("read: %s", std::strerror(errno)));
  }
}

void Conn::SetWriteTimeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  // The limit is split into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  (void)setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Loops because send may take only part of the data. The time limit applies to each send, not to
// the whole call, so a slow peer that keeps reading does not time out. After an error some bytes
// may already have gone out, so the stream cannot be resumed at a known place.
support::Error Conn::Write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would by
    // default end the process.
    const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return support::Errorf("write: timed out: the peer does not read");
      return support::Errorf("write: %s", std::strerror(errno));
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

support::Result<size_t> Conn::TryWrite(std::span<const uint8_t> data) {
  for (;;) {
    // MSG_DONTWAIT affects this call only; the socket stays blocking for Read and Write.
    const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return support::Fail(support::Errorf("write: %s", std::strerror(errno)));
  }
}

support::Result<Conn::Readiness> Conn::Wait(bool want_write) {
  pollfd p{fd_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  for (;;) {
    const int rc = poll(&p, 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return support::Fail(support::Errorf("poll: %s", std::strerror(errno)));
    // An error or hang-up shows as readable: the read reports it.
    return Readiness{(p.revents & (POLLIN | POLLHUP | POLLERR)) != 0, (p.revents & POLLOUT) != 0};
  }
}

void Conn::Shutdown() {
  // Only the first caller reaches shutdown. The flag is set before the system call, so a Read
  // woken by it already finds shut_ true and reports the end of the stream.
  if (!shut_.exchange(true) && fd_ >= 0) (void)shutdown(fd_, SHUT_RDWR);
}

void Conn::Close() {
  if (fd_ < 0) return;
  Shutdown();
  ::close(fd_);
  fd_ = -1;
}

// ---- Listener

support::Result<std::unique_ptr<Listener>> Listener::Listen(const ProtoAddr& at) {
  if (at.proto == "unix") {
    auto sun = UnixAddr(at);
    if (!sun) return support::Fail(sun.error());
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path is refused with EEXIST even when
    // it points to a socket.
    if (lstat(at.addr.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return support::Fail(OpError("listen", at, EEXIST));
      ::unlink(at.addr.c_str());  // a leftover socket of an earlier run
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return support::Fail(OpError("listen", at, errno));
    // The umask is process-wide, so it is not narrowed here (other threads may
    // be creating files); the mode is set right after bind instead. Under the
    // usual umask the file is not writable, so not connectable, by others in
    // between.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&*sun), sizeof(*sun)) != 0 ||
        chmod(at.addr.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
      // close may overwrite errno, so the cause is saved first.
      const int e = errno;
      ::close(fd);
      return support::Fail(OpError("listen", at, e));
    }
    return std::unique_ptr<Listener>(new Listener(fd, "unix://" + at.addr, at.addr));
  }
  if (at.proto != "tcp") return support::Fail(support::Errorf("listen %s: unknown network %s", at.addr, at.proto));
  auto ai = Resolve(at, true);
  if (!ai) return support::Fail(ai.error());
  int last_errno = EADDRNOTAVAIL;
  for (addrinfo* p = ai->get(); p != nullptr; p = p->ai_next) {
    const int fd = socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    const int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(fd, p->ai_addr, p->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
      // The empty path marks a TCP listener: Accept then sets the no-delay option and the
      // destructor removes no file.
      return std::unique_ptr<Listener>(new Listener(fd, BoundTcpAddr(fd), ""));
    }
    last_errno = errno;
    ::close(fd);
  }
  return support::Fail(OpError("listen", at, last_errno));
}

Listener::~Listener() {
  Close();
  ::close(fd_);
  if (!unix_path_.empty()) ::unlink(unix_path_.c_str());
}

support::Result<std::unique_ptr<Conn>> Listener::Accept() {
  for (;;) {
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (unix_path_.empty()) SetNoDelay(fd);
      return std::make_unique<Conn>(fd);
    }
    // Tested before errno, because accept on a socket that Close has shut down fails with an error
    // that would otherwise look like a real fault. ECONNABORTED means one client left before it
    // was accepted, which is no reason to stop.
    if (closed_.load()) return support::Fail(ErrListenerClosed);
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return support::Fail(support::Errorf("accept: %s", std::strerror(errno)));
  }
}

void Listener::Close() {
  // shutdown wakes a thread blocked in accept; the descriptor itself is
  // closed only by the destructor, after the accepting thread is gone.
  if (!closed_.exchange(true)) (void)shutdown(fd_, SHUT_RDWR);
}

}  // namespace obri::server
