#include "corvane/rpc/lib/client/http_post.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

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
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe;
}

// The open connection of one protocol and the bytes read past the last reply.
template <class Protocol>
struct Open {
  beast::basic_stream<Protocol> stream;
  beast::flat_buffer buffer;
  explicit Open(asio::io_context& ioc) : stream(ioc) {}
};

// Runs one asynchronous step to completion on ioc: the stream's deadline
// applies only to asynchronous operations.
template <class Start>
beast::error_code Run(asio::io_context& ioc, Start start) {
  beast::error_code ec;
  ioc.restart();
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
    conn.reset();
    return NoReply(post, support::GoFormat("dial %s %s: %s", post.network, post.dial_address, ec.message()));
  }
  return {};
}

// One request and its reply on conn; the error code of the step that failed.
template <class Protocol>
beast::error_code Exchange(asio::io_context& ioc, Open<Protocol>& conn, const FormPost& post, std::string& body,
                           bool& keep_alive) {
  http::request<http::string_body> req{http::verb::post, post.target, 11};
  req.set(http::field::host, post.host);
  req.set(http::field::content_type, "application/x-www-form-urlencoded");
  req.keep_alive(true);
  req.body() = post.form;
  req.prepare_payload();
  conn.stream.expires_after(post.reply_timeout);
  if (auto ec = Run(ioc, [&](auto done) { http::async_write(conn.stream, req, done); }); ec) return ec;
  http::response_parser<http::string_body> parser;
  parser.body_limit(post.max_reply_size);
  if (auto ec = Run(ioc, [&](auto done) { http::async_read(conn.stream, conn.buffer, parser, done); }); ec) {
    return ec;
  }
  keep_alive = parser.get().keep_alive();
  body = std::move(parser.get().body());
  return {};
}

}  // namespace

struct FormConnection::Impl {
  asio::io_context ioc{1};  // declared first: the streams use it until they are gone
  std::optional<Open<tcp>> tcp_conn;
  std::optional<Open<local>> unix_conn;

  template <class Protocol, class DialFn>
  support::Result<std::string> Post(std::optional<Open<Protocol>>& conn, const FormPost& post, DialFn dial) {
    for (bool reused = conn.has_value();; reused = false) {
      if (!conn) {
        if (auto err = dial(); err) return support::Fail(err);
      }
      std::string body;
      bool keep_alive = false;
      const beast::error_code ec = Exchange(ioc, *conn, post, body, keep_alive);
      if (!ec) {
        if (!keep_alive) conn.reset();
        return body;
      }
      conn.reset();
      if (!reused || !ClosedByServer(ec)) return support::Fail(NoReply(post, ec.message()));
    }
  }
};

FormConnection::FormConnection() : impl_(std::make_unique<Impl>()) {}

FormConnection::~FormConnection() = default;

support::Result<std::string> FormConnection::Post(const FormPost& post) {
  Impl& impl = *impl_;
  if (post.network == "unix") {
    return impl.Post(impl.unix_conn, post, [&] {
      return Dial(impl.ioc, impl.unix_conn, local::endpoint(std::string(post.dial_address)), post);
    });
  }
  if (post.network != "tcp") {
    return support::Fail(NoReply(post, support::GoFormat("dial %s: unknown network %s", post.network, post.network)));
  }
  return impl.Post(impl.tcp_conn, post, [&]() -> support::Error {
    const size_t colon = post.dial_address.rfind(':');
    if (colon == std::string_view::npos) {
      return NoReply(post, support::GoFormat("dial tcp %s: missing port in address", post.dial_address));
    }
    std::string host(post.dial_address.substr(0, colon));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "127.0.0.1";
    beast::error_code ec;
    tcp::resolver resolver(impl.ioc);
    auto endpoints = resolver.resolve(host, std::string(post.dial_address.substr(colon + 1)), ec);
    if (ec) return NoReply(post, support::GoFormat("dial tcp %s: %s", post.dial_address, ec.message()));
    return Dial(impl.ioc, impl.tcp_conn, endpoints, post);
  });
}

}  // namespace corvane::rpc::lib::client
