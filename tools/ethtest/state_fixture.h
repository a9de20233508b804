// Building and checking world states from the vectors' account maps
// ("pre", "postState", "post"): address → {balance, nonce, code, storage}.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <optional>
#include <string>

#include "support/big_int.h"
#include "support/result.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/ethdb/database.h"

namespace ethtest {

// A number written as "0x…" hex (also "0x" alone, leading zeros allowed) or
// decimal text.
std::optional<support::BigInt> ParseNumber(std::string_view text);

// A new state in db holding the accounts of alloc (not yet committed).
support::Result<std::unique_ptr<tarncore::core::state::StateDB>> BuildState(const rapidjson::Value& alloc,
                                                                           tarncore::ethdb::Database& db);

// Empty when the state holds exactly what expected says for each listed
// account (balance, nonce, code, every storage slot listed and no other
// non-zero one it can see); else the first difference.
std::string CompareState(tarncore::core::state::StateDB& state, const rapidjson::Value& expected);

}  // namespace ethtest
