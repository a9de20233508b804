#include "tarncore/eth/api.h"

#include <map>
#include <optional>
#include <string>

#include "support/go_format.h"
#include "support/hex.h"
#include "support/json_codec.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/database_util.h"
#include "tarncore/eth/api_backend.h"
#include "tarncore/eth/filters/api.h"
#include "tarncore/eth/backend.h"
#include "tarncore/eth/chain_io.h"
#include "tarncore/eth/tx_env.h"
#include "tarncore/rlp/codec.h"
#include "tarncore/rpc/service.h"
#include "tarncore/trie/iterator.h"

namespace tarncore::eth {

namespace {

// TODO: take common::Hash and common::Address parameters directly once they
// have JSON functions.
template <class T>
support::Result<T> ParseHex(const std::string& text) {
  T out;
  if (support::Error err = out.UnmarshalText(text)) return support::Fail(err);
  return out;
}

class PublicEthereumAPI {
 public:
  explicit PublicEthereumAPI(Ethereum& eth) : eth_(eth) {}
  static void RpcMethods(rpc::MethodTable<PublicEthereumAPI>& t) {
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
  explicit PublicDebugAPI(Ethereum& eth) : eth_(eth) {}
  static void RpcMethods(rpc::MethodTable<PublicDebugAPI>& t) { t.Method("DumpBlock", &PublicDebugAPI::DumpBlock); }

  // "pending" dumps the state after the block in progress.
  support::Result<core::state::Dump> DumpBlock(rpc::BlockNumber number) {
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
      auto at = eth_.BlockChain().StateAt(block->Root());
      if (!at) return support::Fail(at.error());
      state = std::move(*at);
    }
    if (!state) return support::Fail(support::Errorf("block #%d not found", number.Int64()));
    return state->RawDump();
  }

 private:
  Ethereum& eth_;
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
  std::map<std::string, StorageEntry> storage;  // by hashed slot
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
  explicit PrivateDebugAPI(Ethereum& eth) : eth_(eth) {}
  static void RpcMethods(rpc::MethodTable<PrivateDebugAPI>& t) {
    t.Method("Preimage", &PrivateDebugAPI::Preimage)
        .Method("GetBadBlocks", &PrivateDebugAPI::GetBadBlocks)
        .Method("StorageRangeAt", &PrivateDebugAPI::StorageRangeAt);
  }

  support::Result<std::string> Preimage(std::string hash_text) {
    auto hash = ParseHex<common::Hash>(hash_text);
    if (!hash) return support::Fail(hash.error());
    static constexpr std::string_view kPrefix = "secure-key-";
    std::vector<uint8_t> key(kPrefix.begin(), kPrefix.end());
    key.insert(key.end(), hash->data(), hash->data() + common::HashLength);
    auto value = eth_.ChainDb().Get(key);
    if (!value) return support::Fail(value.error());
    return common::hexutil::Encode(*value);
  }

  std::vector<BadBlock> GetBadBlocks() {
    std::vector<BadBlock> out;
    for (auto& b : eth_.BlockChain().BadBlocks()) out.push_back({b.Hash, std::move(b.Header)});
    return out;
  }

  // TODO: take common::hexutil::Bytes for key_start once hexutil has its
  // JSON functions.
  support::Result<StorageRangeResult> StorageRangeAt(std::string block_hash, int tx_index, std::string contract,
                                                     std::string key_start, int max_result) {
    auto hash = ParseHex<common::Hash>(block_hash);
    if (!hash) return support::Fail(hash.error());
    auto addr = ParseHex<common::Address>(contract);
    if (!addr) return support::Fail(addr.error());
    common::hexutil::Bytes start;
    if (support::Error err = start.UnmarshalText(key_start)) return support::Fail(err);

    auto env = ComputeTxEnv(eth_.BlockChain(), *hash, tx_index);
    if (!env) return support::Fail(env.error());
    auto st = env->state->StorageTrie(*addr);
    if (!st) return support::Fail(support::Errorf("account %x doesn't exist", *addr));

    StorageRangeResult result;
    trie::Iterator it(st->NewNodeIterator(start.value));
    for (int i = 0; i < max_result && it.Next(); ++i) {
      StorageEntry e;
      // Slots are stored as the RLP of the word without leading zeros.
      std::vector<uint8_t> word;
      if (support::Error err = rlp::DecodeBytes(it.Value, word)) return support::Fail(err);
      e.value = common::BytesToHash(word);
      if (auto preimage = st->GetKey(it.Key)) e.key = common::BytesToHash(*preimage);
      result.storage[common::BytesToHash(it.Key).Hex()] = e;
    }
    if (it.Next()) result.next_key = common::BytesToHash(it.Key);
    return result;
  }

 private:
  Ethereum& eth_;
};

}  // namespace

std::vector<rpc::API> ServiceAPIs(Ethereum& eth) {
  return {
      {"eth", "1.0", rpc::MakeReceiver(std::make_shared<PublicEthereumAPI>(eth)), true},
      {"eth", "1.0", rpc::MakeReceiver(eth.FilterAPI()), true},
      {"admin", "1.0", rpc::MakeReceiver(std::make_shared<PrivateAdminAPI>(eth)), false},
      {"debug", "1.0", rpc::MakeReceiver(std::make_shared<PublicDebugAPI>(eth)), true},
      {"debug", "1.0", rpc::MakeReceiver(std::make_shared<PrivateDebugAPI>(eth)), false},
  };
}

}  // namespace tarncore::eth
