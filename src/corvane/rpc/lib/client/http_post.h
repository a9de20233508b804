// FormConnection: HTTP/1.1 POSTs of URL-encoded forms for URIClient, over
// one keep-alive connection reused from call to call. Kept apart so only
// http_post.cpp compiles the HTTP library.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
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

// One connection at a time to the address of the posts given, opened by the
// first post and kept open while the server keeps it open, so a steady
// stream of calls costs no connection set-up each. A post that finds the
// idle connection closed by the server is sent once more on a new one. Any
// other failure closes the connection; the next post dials again. Not
// thread-safe: one post at a time, always to the same address.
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::rpc::lib::client
