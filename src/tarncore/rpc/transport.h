// The sending side of one server connection, as each transport implements
// it. The server writes complete responses and notifications through it and
// closes it when the connection must end.
#pragma once

#include <cstddef>
#include <string>

#include "support/error.h"

namespace tarncore::rpc {

class Transport {
 public:
  virtual ~Transport() = default;

  // Queues one message (a JSON text and its line feed) for sending. Messages
  // leave in the order of the calls. Thread-safe; never blocks on the peer.
  // Fails once the connection is closed, or when the peer does not read and
  // the transport's bounded queue is full (the transport then closes).
  virtual support::Error Write(std::string message) = 0;

  // Bytes queued by Write and not yet handed to the peer: how far the peer
  // is behind. Thread-safe.
  virtual size_t Backlog() const { return 0; }

  // Ends the connection; the reading side stops soon after. Idempotent and
  // thread-safe; does not call back into the server before it returns.
  virtual void Close() = 0;
};

}  // namespace tarncore::rpc
