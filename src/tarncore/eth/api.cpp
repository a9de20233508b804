/*
 * Serves JSON-RPC methods on top of one Ethereum object: address queries, chain export and import,
 * state dumps, preimages, rejected blocks and storage ranges. Each API class keeps a reference to
 * that object, which must outlive it, and lists its handlers in RpcMethods; ServiceAPIs builds the
 * receivers and assigns their namespaces. Handlers that can fail return a Result carrying either
 * an error passed up from below or one formatted here. The ToJson overloads write the result
 * structs that are defined here.
 */
#include "tarncore/eth/api.h"

#include <map>
#include <optional>
#include <string>

#include "support/go_format.h"
#include "support/hex.h"
#include "support/json_codec.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/common/json.h"
#include "tarncore/core/database_util.h"
#include "tarncore/eth/api_backend.h"
#include "tarncore/eth/filters/api.h"
#include "tarncore/eth/backend.h"
#include "tarncore/eth/chain_io.h"
#include "tarncore/internal/ethapi/tx_env.h"
#include "tarncore/rlp/codec.h"
#include "tarncore/rpc/service.h"
#include "tarncore/trie/iterator.h"

namespace tarncore::eth {

namespace {

class PublicEthereumAPI {
 public:
  explicit PublicEthereumAPI(Ethereum& eth) : eth_(eth) {}
  static void RpcMethods(rpc::MethodTable<PublicEthereumAPI>& t) {
    // Two RPC names lead to one handler, so their answers cannot drift apart.
    t.Method("Etherbase", &PublicEthereumAPI::Etherbase)
        .Method("Coinbase", &PublicEthereumAPI::Etherbase)
        .Method("Hashrate", &PublicEthereumAPI::Hashrate);
  }
  support::Result<std::string> Etherbase() {
    auto addr = eth_.Etherbase();
    if (!addr) return support::Fail(addr.error());
    return addr->Hex();
  }
  // Nothing mines here.
  std::string Hashrate() { return "0x0"; }

 private:
  Ethereum& eth_;
};

class PrivateAdminAPI {
 public:
  explicit PrivateAdminAPI(Ethereum& eth) : eth_(eth) {}
  static void RpcMethods(rpc::MethodTable<PrivateAdminAPI>& t) {
    t.Method("ExportChain", &PrivateAdminAPI::ExportChain).Method("ImportChain", &PrivateAdminAPI::ImportChain);
  }
  support::Result<bool> ExportChain(std::string file) {
    // The eth:: qualifier picks the free function; the bare name would find this method itself. An
    // Error that tests true means failure, so the only value a caller receives is true.
    if (support::Error err = eth::ExportChain(eth_.BlockChain(), file)) return support::Fail(err);
    return true;
  }
  support::Result<bool> ImportChain(std::string file) {
    if (support::Error err = eth::ImportChain(eth_.BlockChain(), file)) return support::Fail(err);
    return true;
  }

 private:
  Ethereum& eth_;
};

class PublicDebugAPI {
 public:
  PublicDebugAPI(Ethereum& eth, size_t max_bytes) : eth_(eth), max_bytes_(max_bytes) {}
  static void RpcMethods(rpc::MethodTable<PublicDebugAPI>& t) { t.Method("DumpBlock", &PublicDebugAPI::DumpBlock); }

  // "pending" dumps the state after the block in progress.
  support::Result<core::state::Dump> DumpBlock(rpc::BlockNumber number) {
    // Filled by either branch below and owned here, so the state lives until the dump is finished.
    std::unique_ptr<core::state::StateDB> state;
    if (number == rpc::PendingBlockNumber) {
      auto pending = eth_.ApiBackend()->StateAndHeaderByNumber({}, number);
      if (!pending) return support::Fail(pending.error());
      state = std::move(pending->state);
    } else {
      const core::types::BlockPtr block = number == rpc::LatestBlockNumber
                                              ? eth_.BlockChain().CurrentBlock()
                                              : eth_.BlockChain().GetBlockByNumber(static_cast<uint64_t>(number.Int64()));
      if (!block) return support::Fail(support::Errorf("block #%d not found", number.Int64()));
      // The block supplies only its state root; the dump is read from the state opened at that
      // root.
      auto at = eth_.BlockChain().StateAt(block->Root());
      if (!at) return support::Fail(at.error());
      state = std::move(*at);
    }
    // Catches a lookup that succeeded but delivered no state, before it is dereferenced.
    if (!state) return support::Fail(support::Errorf("block #%d not found", number.Int64()));
    auto dump = state->RawDump(max_bytes_);
    // An empty dump is reported as the size limit being exceeded; no partial dump is returned.
    if (!dump) return support::Fail(support::Errorf("state too large to dump (more than %d bytes)", max_bytes_));
    return std::move(*dump);
  }

 private:
  Ethereum& eth_;
  size_t max_bytes_;
};

// One rejected block as debug_getBadBlocks lists it.
struct BadBlock {
  common::Hash hash;
  core::types::Header header;
};
void ToJson(support::JsonWriter& w, const BadBlock& b) {
  w.BeginObject().Key("hash").String(b.hash.Hex()).Key("header");
  ToJson(w, b.header);
  w.EndObject();
}

struct StorageEntry {
  std::optional<common::Hash> key;  // the slot, when its preimage is known
  common::Hash value;
};
struct StorageRangeResult {
  // An ordered map, so the JSON lists entries sorted by the hex text of the hashed slot.
  std::map<std::string, StorageEntry> storage;  // by hashed slot
  // The first hashed slot left out of this result, usable as key_start for the next call. Empty
  // when the walk reached the end, and then written as null.
  std::optional<common::Hash> next_key;
};
void ToJson(support::JsonWriter& w, const StorageRangeResult& r) {
  w.BeginObject().Key("storage").BeginObject();
  for (const auto& [hashed, e] : r.storage) {
    w.Key(hashed).BeginObject().Key("key");
    if (e.key) w.String(e.key->Hex()); else w.Null();
    w.Key("value").String(e.value.Hex()).EndObject();
  }
  w.EndObject().Key("nextKey");
  if (r.next_key) w.String(r.next_key->Hex()); else w.Null();
  w.EndObject();
}

class PrivateDebugAPI {
 public:
  PrivateDebugAPI(Ethereum& eth, int max_results) : eth_(eth), max_results_(max_results) {}
  static void RpcMethods(rpc::MethodTable<PrivateDebugAPI>& t) {
    t.Method("Preimage", &PrivateDebugAPI::Preimage)
        .Method("GetBadBlocks", &PrivateDebugAPI::GetBadBlocks)
        .Method("StorageRangeAt", &PrivateDebugAPI::StorageRangeAt);
  }

  support::Result<std::string> Preimage(common::Hash hash) {
    static constexpr std::string_view kPrefix = "secure-key-";
    // The database key is the 11 prefix bytes followed directly by the raw hash bytes, not its hex
    // text.
    std::vector<uint8_t> key(kPrefix.begin(), kPrefix.end());
    key.insert(key.end(), hash.data(), hash.data() + common::HashLength);
    auto value = eth_.ChainDb().Get(key);
    if (!value) return support::Fail(value.error());
    return common::hexutil::Encode(*value);
  }

  std::vector<BadBlock> GetBadBlocks() {
    std::vector<BadBlock> out;
    // Moving the headers out relies on BadBlocks() handing over a list of its own; with a
    // reference to a shared list, this would empty the headers kept there.
    for (auto& b : eth_.BlockChain().BadBlocks()) out.push_back({b.Hash, std::move(b.Header)});
    return out;
  }

  support::Result<StorageRangeResult> StorageRangeAt(const rpc::Context& ctx, common::Hash block_hash, int tx_index,
                                                     common::Address contract, common::hexutil::Bytes key_start,
                                                     int max_result) {
    // Checked before any state is computed, so an oversized request is turned away cheaply.
    if (max_result > max_results_) {
      return support::Fail(support::Errorf("too many storage entries asked for: %d (at most %d)", max_result,
                                           max_results_));
    }
    // Must come before the cast to uint64_t below, where -1 would become 18446744073709551615.
    if (tx_index < 0) {
      return support::Fail(support::Errorf("tx index %d out of range for block %x", tx_index, block_hash));
    }
    auto env = internal::ethapi::ComputeTxEnv(ctx, *eth_.ApiBackend(), block_hash, static_cast<uint64_t>(tx_index));
    if (!env) return support::Fail(env.error());
    auto st = env->state->StorageTrie(contract);
    if (!st) return support::Fail(support::Errorf("account %x doesn't exist", contract));

    StorageRangeResult result;
    // The walk follows hashed slots, so key_start is a position among hashes and not a plain slot
    // number.
    trie::Iterator it(st->NewNodeIterator(key_start.value));
    // The count is tested before Next, so the iterator does not move past an entry that is not
    // stored. With max_result 2 and slots A, B, C, the loop takes A and B and stops at i = 2
    // without calling Next; the call after the loop then lands on C, which becomes next_key. A
    // max_result of zero or less stores nothing and reports the first slot as next_key.
    for (int i = 0; i < max_result && it.Next(); ++i) {
      StorageEntry e;
      // Slots are stored as the RLP of the word without leading zeros.
      std::vector<uint8_t> word;
      // A word of value 0x0400 is stored as the bytes 82 04 00 and decodes to 04 00; BytesToHash
      // has to put the leading zeros back. One undecodable value fails the whole request.
      if (support::Error err = rlp::DecodeBytes(it.Value, word)) return support::Fail(err);
      e.value = common::BytesToHash(word);
      // A slot without a known preimage stays in the result under its hash, with a null key.
      if (auto preimage = st->GetKey(it.Key)) e.key = common::BytesToHash(*preimage);
      result.storage[common::BytesToHash(it.Key).Hex()] = e;
    }
    // Looks one entry ahead to tell a full page from the end of the trie. If the loop ended
    // because Next returned false, this call has to return false again.
    if (it.Next()) result.next_key = common::BytesToHash(it.Key);
    return result;
  }

 private:
  Ethereum& eth_;
  int max_results_;
};

}  // namespace

// The last field is set per entry, which lets the two debug receivers differ: true for DumpBlock,
// false for the preimage, bad block and storage methods. Both limits are copied from config here,
// so later changes to config do not reach the receivers.
std::vector<rpc::API> ServiceAPIs(Ethereum& eth, const internal::ethapi::ApiConfig& config) {
  return {
      {"eth", "1.0", rpc::MakeReceiver(std::make_shared<PublicEthereumAPI>(eth)), true},
      {"eth", "1.0", rpc::MakeReceiver(eth.FilterAPI()), true},
      {"admin", "1.0", rpc::MakeReceiver(std::make_shared<PrivateAdminAPI>(eth)), false},
      {"debug", "1.0", rpc::MakeReceiver(std::make_shared<PublicDebugAPI>(eth, config.dump_max_bytes)), true},
      {"debug", "1.0", rpc::MakeReceiver(std::make_shared<PrivateDebugAPI>(eth, config.storage_range_max_results)), false},
  };
}

}  // namespace tarncore::eth
