// Account: an Ethereum address and, optionally, where its key lives.
#pragma once

#include "support/error.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/accounts/url.h"
#include "tarncore/common/types.h"

namespace tarncore::accounts {

struct Account {
  common::Address Address;  // the account's address
  accounts::URL URL;        // the key's location in its back end; may be empty

  friend bool operator==(const Account&, const Account&) = default;
};

// JSON form: {"address": "0x…", "url": "scheme://path"}.
void ToJson(support::JsonWriter& w, const Account& account);
support::Error FromJson(const support::JsonValue& v, Account& out);

}  // namespace tarncore::accounts
