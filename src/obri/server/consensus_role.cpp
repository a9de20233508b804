/*
 * Answers two questions: which requests belong to the single chain-changing client, and who that
 * client is now. The holder is a name in an optional under one mutex.
 */
#include "obri/server/consensus_role.h"

#include "obri/types/schema.h"

namespace obri::server {

bool IsConsensusCall(const ::types::Request& req) {
  using R = ::types::Request;
  switch (req.value_case()) {
    case R::kInitChain:
    case R::kBeginBlock:
    case R::kDeliverTx:
    case R::kEndBlock:
    case R::kCommit:
      return true;
    default:
      return false;
  }
}

bool ConsensusRole::Claim(const std::string& client, const std::function<bool(const std::string&)>& holder_alive) {
  std::lock_guard lock(mu_);
  // A null holder_alive counts the holder as alive. The callback runs under mu_, so it must not
  // call back into this object.
  if (holder_ && *holder_ != client && (holder_alive == nullptr || holder_alive(*holder_))) return false;
  holder_ = client;
  return true;
}

void ConsensusRole::Release(const std::string& client) {
  std::lock_guard lock(mu_);
  if (holder_ == client) holder_.reset();
}

std::optional<std::string> ConsensusRole::Holder() const {
  std::lock_guard lock(mu_);
  return holder_;
}

}  // namespace obri::server
