// PostForm: one HTTP/1.1 POST on a fresh stream connection, for URIClient.
// Kept apart so only http_post.cpp compiles the HTTP library.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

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

// Posts and returns the reply's body, whatever its status. Errors wrap
// ErrNoReply and read "Post http://host/method: dial tcp 127.0.0.1:1:
// Connection refused", "Post ...: <what failed>".
support::Result<std::string> PostForm(const FormPost& post);

}  // namespace corvane::rpc::lib::client
