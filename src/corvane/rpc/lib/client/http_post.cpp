#include "corvane/rpc/lib/client/http_post.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/rpc/lib/client/http_client.h"
#include "support/go_format.h"

namespace corvane::rpc::lib::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

support::Error NoReply(const FormPost& post, std::string_view what) {
  return support::Error::Wrap(support::GoFormat("Post %s: %s", post.url, what), ErrNoReply);
}

// What a connection the server has closed while it was idle reports on the
// next exchange.
bool ClosedByServer(const beast::error_code& ec) {
  // A timeout is not among these codes, so posts to a server that is merely slow are not sent a
  // second time.
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe;
}

// The open connection of one protocol and the bytes read past the last reply.
// Bytes one read may take: room for a few hundred pipelined replies, so a
// run of them costs a few reads rather than one or two per reply.
constexpr size_t kReadBuffer = 64u << 10;

template <class Protocol>
struct Open {
  beast::basic_stream<Protocol> stream;
  beast::flat_buffer buffer;
  explicit Open(asio::io_context& ioc) : stream(ioc) { buffer.reserve(kReadBuffer); }
};

// Runs one asynchronous step to completion on ioc: the stream's deadline
// applies only to asynchronous operations.
template <class Start>
beast::error_code Run(asio::io_context& ioc, Start start) {
  beast::error_code ec;
  // An io_context that has run out of work stays stopped; without restart, the next run would
  // return at once and the step would not complete.
  ioc.restart();
  // The handler drops what follows the error code, such as a byte count or an endpoint. Its
  // reference to ec stays valid because run returns only after the handler has been called.
  start([&ec](beast::error_code e, auto&&...) { ec = e; });
  ioc.run();
  return ec;
}

// Dials to (endpoints of Protocol) into conn.
template <class Protocol, class Endpoints>
support::Error Dial(asio::io_context& ioc, std::optional<Open<Protocol>>& conn, const Endpoints& to,
                    const FormPost& post) {
  conn.emplace(ioc);
  conn->stream.expires_after(post.connect_timeout);
  if (auto ec = Run(ioc, [&](auto done) { conn->stream.async_connect(to, done); }); ec) {
    // Leaves conn empty, which is how Impl::PostAll knows that it has to dial.
    conn.reset();
    return NoReply(post, support::GoFormat("dial %s %s: %s", post.network, post.dial_address, ec.message()));
  }
  return {};
}

// The requests of posts, in order, as they go on the wire.
std::string Requests(std::span<const FormPost> posts) {
  std::string wire;
  for (const FormPost& post : posts) {
    wire.append("POST ").append(post.target).append(" HTTP/1.1\r\nHost: ").append(post.host);
    // Content-Length marks where one pipelined request ends and the next begins: the form
    // "a=1&b=2" is sent with length 7.
    wire.append("\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ");
    wire.append(std::to_string(post.form.size())).append("\r\n\r\n").append(post.form);
  }
  return wire;
}

// Writes every request of posts on conn, then reads the replies into bodies
// (appended in order, while they come); the error code of the step that
// failed. keep_alive is the last reply's.
template <class Protocol>
beast::error_code Exchange(asio::io_context& ioc, Open<Protocol>& conn, std::span<const FormPost> posts,
                           std::vector<support::Result<std::string>>& bodies, bool& keep_alive) {
  const std::string wire = Requests(posts);
  conn.stream.expires_after(posts.front().reply_timeout);
  // The buffer only points at wire, which must therefore outlive the write; Run guarantees that by
  // waiting for it.
  if (auto ec = Run(ioc, [&](auto done) { asio::async_write(conn.stream, asio::buffer(wire), done); }); ec) return ec;
  for (const FormPost& post : posts) {
    http::response_parser<http::string_body> parser;
    // A reply body above the limit makes the read fail instead of filling memory.
    parser.body_limit(post.max_reply_size);
    // The deadline starts afresh for each reply: with a 10 s limit, a batch of 3 may take 10 s to
    // write and 10 s per reply, 40 s in all.
    conn.stream.expires_after(post.reply_timeout);
    if (auto ec = Run(ioc, [&](auto done) { http::async_read(conn.stream, conn.buffer, parser, done); }); ec) {
      return ec;
    }
    keep_alive = parser.get().keep_alive();
    bodies.emplace_back(std::move(parser.get().body()));
    // No further reply can follow on this connection. Returning without an error but with fewer
    // bodies than posts tells the caller so.
    if (!keep_alive) break;
  }
  return {};
}

}  // namespace

struct FormConnection::Impl {
  asio::io_context ioc{1};  // declared first: the streams use it until they are gone
  std::optional<Open<tcp>> tcp_conn;
  std::optional<Open<local>> unix_conn;

  template <class Protocol, class DialFn>
  std::vector<support::Result<std::string>> PostAll(std::optional<Open<Protocol>>& conn,
                                                    std::span<const FormPost> posts, DialFn dial) {
    std::vector<support::Result<std::string>> bodies;
    bodies.reserve(posts.size());
    // Gives every post without a reply the same error, so the result keeps one entry per post: 5
    // posts with 2 replies yield 2 bodies and 3 errors. It moves bodies out, so it must be the
    // last use of them.
    auto fail_rest = [&](const support::Error& err) {
      while (bodies.size() < posts.size()) bodies.emplace_back(support::Fail(err));
      return std::move(bodies);
    };
    // reused can be true only on the first pass, and only if a connection was open beforehand.
    // That limits the loop to one retry.
    for (bool reused = conn.has_value();; reused = false) {
      if (!conn) {
        if (auto err = dial(); err) return fail_rest(err);
      }
      bool keep_alive = false;
      const beast::error_code ec = Exchange(ioc, *conn, posts, bodies, keep_alive);
      if (!ec && bodies.size() == posts.size()) {
        // The batch is complete, but the server will close this connection, so the next post must
        // dial.
        if (!keep_alive) conn.reset();
        return bodies;
      }
      conn.reset();
      // Once a reply has been read, sending the whole batch again would repeat answered posts; on
      // a fresh connection, the closing is a real failure and not a stale idle stream.
      if (ec && bodies.empty() && reused && ClosedByServer(ec)) continue;
      // The index is in range: an error strikes before the last body is added, and without an
      // error the two sizes differ.
      const FormPost& unanswered = posts[bodies.size()];
      return fail_rest(NoReply(unanswered, ec ? ec.message() : "the server closed the connection"));
    }
  }
};

FormConnection::FormConnection() : impl_(std::make_unique<Impl>()) {}

FormConnection::~FormConnection() = default;

support::Result<std::string> FormConnection::Post(const FormPost& post) {
  return std::move(PostAll(std::span(&post, 1)).front());
}

std::vector<support::Result<std::string>> FormConnection::PostAll(std::span<const FormPost> posts) {
  Impl& impl = *impl_;
  const FormPost& post = posts.front();
  if (post.network == "unix") {
    return impl.PostAll(impl.unix_conn, posts, [&] {
      return Dial(impl.ioc, impl.unix_conn, local::endpoint(std::string(post.dial_address)), post);
    });
  }
  if (post.network != "tcp") {
    return std::vector<support::Result<std::string>>(
        posts.size(),
        support::Fail(NoReply(post, support::GoFormat("dial %s: unknown network %s", post.network, post.network))));
  }
  return impl.PostAll(impl.tcp_conn, posts, [&]() -> support::Error {
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // "[::1]:46657" gives host "::1" and port "46657".
    const size_t colon = post.dial_address.rfind(':');
    if (colon == std::string_view::npos) {
      return NoReply(post, support::GoFormat("dial tcp %s: missing port in address", post.dial_address));
    }
    std::string host(post.dial_address.substr(0, colon));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // An address such as ":46657" means this machine.
    if (host.empty()) host = "127.0.0.1";
    beast::error_code ec;
    tcp::resolver resolver(impl.ioc);
    auto endpoints = resolver.resolve(host, std::string(post.dial_address.substr(colon + 1)), ec);
    if (ec) return NoReply(post, support::GoFormat("dial tcp %s: %s", post.dial_address, ec.message()));
    // The connect tries the resolved endpoints in turn, all under one connect_timeout.
    return Dial(impl.ioc, impl.tcp_conn, endpoints, post);
  });
}

}  // namespace corvane::rpc::lib::client
