#include "corvane/rpc/lib/client/http_post.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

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

// Runs the exchange on a context of its own: the stream's deadline applies
// only to asynchronous operations, so each step is started and then run to
// completion here.
template <class Protocol, class Endpoints>
support::Result<std::string> Exchange(asio::io_context& ioc, const Endpoints& to, const FormPost& post) {
  beast::basic_stream<Protocol> stream(ioc);
  beast::error_code ec;
  auto done = [&ec](beast::error_code e, auto&&...) { ec = e; };

  stream.expires_after(post.connect_timeout);
  stream.async_connect(to, done);
  ioc.run();
  if (ec) {
    return support::Fail(NoReply(post, support::GoFormat("dial %s %s: %s", post.network, post.dial_address, ec.message())));
  }

  http::request<http::string_body> req{http::verb::post, post.target, 11};
  req.set(http::field::host, post.host);
  req.set(http::field::content_type, "application/x-www-form-urlencoded");
  req.keep_alive(false);
  req.body() = post.form;
  req.prepare_payload();
  stream.expires_after(post.reply_timeout);
  ioc.restart();
  http::async_write(stream, req, done);
  ioc.run();
  if (ec) return support::Fail(NoReply(post, ec.message()));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(post.max_reply_size);
  ioc.restart();
  http::async_read(stream, buffer, parser, done);
  ioc.run();
  if (ec) return support::Fail(NoReply(post, ec.message()));

  stream.socket().shutdown(Protocol::socket::shutdown_both, ec);
  return std::move(parser.get().body());
}

}  // namespace

support::Result<std::string> PostForm(const FormPost& post) {
  asio::io_context ioc(1);
  if (post.network == "unix") {
    return Exchange<local>(ioc, local::endpoint(std::string(post.dial_address)), post);
  }
  if (post.network != "tcp") {
    return support::Fail(NoReply(post, support::GoFormat("dial %s: unknown network %s", post.network, post.network)));
  }
  const size_t colon = post.dial_address.rfind(':');
  if (colon == std::string_view::npos) {
    return support::Fail(NoReply(post, support::GoFormat("dial tcp %s: missing port in address", post.dial_address)));
  }
  std::string host(post.dial_address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  auto endpoints = resolver.resolve(host, std::string(post.dial_address.substr(colon + 1)), ec);
  if (ec) return support::Fail(NoReply(post, support::GoFormat("dial tcp %s: %s", post.dial_address, ec.message())));
  return Exchange<tcp>(ioc, endpoints, post);
}

}  // namespace corvane::rpc::lib::client
