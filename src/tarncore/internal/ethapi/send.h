// What the sending and signing methods of "eth" and "personal" share:
// filling in a transaction's defaults, building and submitting it, and the
// hash that message signatures cover.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/result.h"
#include "tarncore/accounts/wallet.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/internal/ethapi/args.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/call.h"

namespace tarncore::internal::ethapi {

// The oracle's price (a dynamic fee transaction, which is what a request
// without a price or type builds from London on: the oracle's tip, and a fee
// cap of the tip and twice the head's base fee), value 0, the pool's next nonce, the node's chain
// id and an empty access list (typed transactions) and the gas the estimate
// finds on the pending state where args leave them out. Errors: a blob
// transaction (ErrBlobTxNotSupported), a type the
// next block's rules do not take ("transaction type 2 not supported before
// London"), a chain id not the node's, the fee caps in the wrong order, the
// oracle's, the pool's, the estimate's (a transaction that cannot succeed
// is not sent).
support::Error SetDefaults(const rpc::Context& ctx, const CallEnv& env, SendTxArgs& args);

// The sender's next nonce: past both what the block in progress executed
// (what consensus delivered so far) and what waits in the pool (sent since
// and still on its way).
support::Result<uint64_t> PendingNonce(const rpc::Context& ctx, Backend& b, const common::Address& address);

// A call to args.To, or a contract creation, of args.TxType(). REQUIRES:
// defaults set.
core::types::TransactionPtr ToTransaction(const SendTxArgs& args);

// The chain id to sign with: the configuration's when EIP-155 is active at
// the head, else none.
std::optional<support::BigInt> SigningChainId(Backend& b);

// The wallet holding the address (accounts::ErrUnknownAccount otherwise).
support::Result<accounts::WalletPtr> FindWallet(Backend& b, const common::Address& address);

// Hands a signed transaction to the pool and logs it; its hash.
support::Result<common::Hash> SubmitTransaction(const rpc::Context& ctx, Backend& b,
                                                const core::types::TransactionPtr& tx);

// A 65-byte [R || S || V] signature (V 27 or 28) of hash by the address's
// key: with the passphrase when one is given, else with the unlocked key
// ("authentication needed: password or unlock" while it is locked).
support::Result<std::vector<uint8_t>> SignHashAs(Backend& b, const common::Address& address, const common::Hash& hash,
                                                 const std::string* password);

// Keccak-256 of "\x19Ethereum Signed Message:\n", the decimal length and
// the message: what eth_sign and personal_sign sign.
common::Hash SignHash(std::span<const uint8_t> message);

}  // namespace tarncore::internal::ethapi
