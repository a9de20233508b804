// The errors of the account layer, shared by every wallet back end.
#pragma once

#include <memory>
#include <string>

#include "support/error.h"

namespace tarncore::accounts {

// No wallet or back end holds the requested account.
inline constexpr support::ErrorDef ErrUnknownAccount{"unknown account"};
// No wallet has the requested URL.
inline constexpr support::ErrorDef ErrUnknownWallet{"unknown wallet"};
// The operation does not apply to this kind of wallet (deriving keys from a
// key file, for example).
inline constexpr support::ErrorDef ErrNotSupported{"not supported"};
inline constexpr support::ErrorDef ErrInvalidPassphrase{"invalid passphrase"};
inline constexpr support::ErrorDef ErrWalletAlreadyOpen{"wallet already open"};
inline constexpr support::ErrorDef ErrWalletClosed{"wallet closed"};

// An operation needs more than the wallet has: a password, an unlock, a PIN.
// Text: "authentication needed: " followed by what is needed.
class AuthNeededError final : public support::ErrorDetail {
 public:
  explicit AuthNeededError(std::string needed) : needed_(std::move(needed)) {}
  std::string Text() const override { return "authentication needed: " + needed_; }
  // What is needed ("password or unlock").
  const std::string& Needed() const { return needed_; }

 private:
  std::string needed_;
};

// A new authentication-needed error (distinct from every other error value).
inline support::Error NewAuthNeededError(std::string needed) {
  return support::Error(std::make_shared<const AuthNeededError>(std::move(needed)));
}

}  // namespace tarncore::accounts
