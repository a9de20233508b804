// ConsensusRole: which client may make consensus calls.
//
// The consensus calls (InitChain, BeginBlock, DeliverTx, EndBlock, Commit)
// change the application's chain, so only one client at a time may make
// them: the first to make one holds the role until it is released (its
// connection closed); consensus calls from any other client are refused.
// Every other call (Info, CheckTx, Query, ...) is served to anyone.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace types {
class Request;
}  // namespace types

namespace obri::server {

// Whether the request is one of the consensus calls.
bool IsConsensusCall(const ::types::Request& req);

// The refusal's text, as the exception answer carries it.
inline constexpr const char* kConsensusRoleTaken =
    "consensus calls are reserved for the connection that made the first one";

class ConsensusRole {
 public:
  // Whether client may make a consensus call: it holds the role, or the
  // role is free (then client takes it), or the holder is gone by
  // holder_alive's judgement (then client takes it over). holder_alive is
  // asked only about a holder other than client. Thread-safe.
  bool Claim(const std::string& client, const std::function<bool(const std::string&)>& holder_alive = nullptr);
  // Frees the role if client holds it.
  void Release(const std::string& client);
  // The holder, if any.
  std::optional<std::string> Holder() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> holder_;  // guarded by mu_
};

}  // namespace obri::server
