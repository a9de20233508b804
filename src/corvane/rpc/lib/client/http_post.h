// FormConnection: HTTP/1.1 POSTs of URL-encoded forms for URIClient, over
// one keep-alive connection reused from call to call. Kept apart so only
// http_post.cpp compiles the HTTP library.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace corvane::rpc::lib::client {

struct FormPost {
  std::string_view network;       // "tcp" or "unix"
  std::string_view dial_address;  // "host:port" or a socket path
  std::string_view url;           // for error texts: "http://host/method"
  std::string_view host;          // the Host header
  std::string_view target;        // "/method"
  std::string_view form;          // application/x-www-form-urlencoded body
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds reply_timeout;
  size_t max_reply_size;
};

// One connection at a time to the address of the posts given, opened by the
// first post and kept open while the server keeps it open, so a steady
// stream of calls costs no connection set-up each. Posts that find the idle
// connection closed by the server before any reply are sent once more on a
// new one. Any other failure closes the connection; the next post dials
// again. Not thread-safe: one exchange at a time, always to the same
// address.
class FormConnection {
 public:
  FormConnection();
  ~FormConnection();
  FormConnection(const FormConnection&) = delete;
  FormConnection& operator=(const FormConnection&) = delete;

  // Posts and returns the reply's body, whatever its status. Errors wrap
  // ErrNoReply and read "Post http://host/method: dial tcp 127.0.0.1:1:
  // Connection refused", "Post ...: <what failed>".
  support::Result<std::string> Post(const FormPost& post);

  // Posts every one of posts (all to one address, with the same limits),
  // writing them all before reading the first reply (HTTP/1.1 pipelining),
  // and returns the replies' bodies in order. When the exchange fails after
  // k replies, the posts from the k-th on fail as Post fails, and the
  // connection is closed. REQUIRES: posts is not empty.
  std::vector<support::Result<std::string>> PostAll(std::span<const FormPost> posts);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::rpc::lib::client
