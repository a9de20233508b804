/*
 * Copies field by field in both directions, converting between the byte strings of the generated
 * messages and byte vectors. Results of FromProto own their storage, so they outlive the message
 * they came from. ToProto overwrites plain fields but appends to repeated ones and leaves an empty
 * block id untouched, so it expects a freshly cleared output message. No value is validated on the
 * way.
 */
#include "obri/types/convert.h"

namespace obri::types {
namespace {

// Copies by length, so zero bytes inside a hash or key survive.
ByteString Copy(const std::string& s) { return ByteString(s.begin(), s.end()); }
std::string Str(const ByteString& b) { return std::string(b.begin(), b.end()); }

}  // namespace

Header FromProto(const ::types::Header& h) {
  Header out;
  out.ChainId = h.chain_id();
  out.Height = h.height();
  out.Time = h.time();
  out.NumTxs = h.num_txs();
  // Reading an absent submessage yields its default instance, so a header without a block id gives
  // empty hashes and a total of 0 and needs no presence check.
  out.LastBlockId.Hash = Copy(h.last_block_id().hash());
  out.LastBlockId.Parts.Total = h.last_block_id().parts().total();
  out.LastBlockId.Parts.Hash = Copy(h.last_block_id().parts().hash());
  out.LastCommitHash = Copy(h.last_commit_hash());
  out.DataHash = Copy(h.data_hash());
  out.ValidatorsHash = Copy(h.validators_hash());
  out.AppHash = Copy(h.app_hash());
  return out;
}

Validator FromProto(const ::types::Validator& v) { return Validator{Copy(v.pubkey()), v.power()}; }

RequestQuery FromProto(const ::types::RequestQuery& q) {
  return RequestQuery{Copy(q.data()), q.path(), q.height(), q.prove()};
}

ResponseInfo FromProto(const ::types::ResponseInfo& info) {
  return ResponseInfo{info.data(), info.version(), info.last_block_height(), Copy(info.last_block_app_hash()),
                      info.max_block_gas()};
}

ResponseQuery FromProto(const ::types::ResponseQuery& q) {
  // The cast keeps a code that has no enumerator: 7 stays 7, and CodeString prints it as "7".
  return ResponseQuery{static_cast<CodeType>(q.code()), q.index(), Copy(q.key()), Copy(q.value()),
                       Copy(q.proof()), q.height(), q.log()};
}

ResponseEndBlock FromProto(const ::types::ResponseEndBlock& r) {
  ResponseEndBlock out;
  for (const auto& v : r.diffs()) out.Diffs.push_back(FromProto(v));
  out.MaxBlockGas = r.max_block_gas();
  return out;
}

void ToProto(const Header& h, ::types::Header* out) {
  out->set_chain_id(h.ChainId);
  out->set_height(h.Height);
  out->set_time(h.Time);
  out->set_num_txs(h.NumTxs);
  // Calling mutable_last_block_id marks the submessage present even if nothing is set in it, which
  // would add bytes to the encoding. It is therefore called only when some part holds a value, and
  // parts follow the same rule: a block id with just a hash is written without parts.
  if (!h.LastBlockId.Hash.empty() || h.LastBlockId.Parts.Total != 0 || !h.LastBlockId.Parts.Hash.empty()) {
    auto* id = out->mutable_last_block_id();
    id->set_hash(Str(h.LastBlockId.Hash));
    if (h.LastBlockId.Parts.Total != 0 || !h.LastBlockId.Parts.Hash.empty()) {
      id->mutable_parts()->set_total(h.LastBlockId.Parts.Total);
      id->mutable_parts()->set_hash(Str(h.LastBlockId.Parts.Hash));
    }
  }
  out->set_last_commit_hash(Str(h.LastCommitHash));
  out->set_data_hash(Str(h.DataHash));
  out->set_validators_hash(Str(h.ValidatorsHash));
  out->set_app_hash(Str(h.AppHash));
}

void ToProto(const Validator& v, ::types::Validator* out) {
  out->set_pubkey(Str(v.PubKey));
  out->set_power(v.Power);
}

void ToProto(const RequestQuery& q, ::types::RequestQuery* out) {
  out->set_data(Str(q.Data));
  out->set_path(q.Path);
  out->set_height(q.Height);
  out->set_prove(q.Prove);
}

void ToProto(const ResponseInfo& info, ::types::ResponseInfo* out) {
  out->set_data(info.Data);
  out->set_version(info.Version);
  out->set_last_block_height(info.LastBlockHeight);
  out->set_last_block_app_hash(Str(info.LastBlockAppHash));
  out->set_max_block_gas(info.MaxBlockGas);
}

void ToProto(const ResponseQuery& q, ::types::ResponseQuery* out) {
  out->set_code(static_cast<::types::CodeType>(q.Code));
  out->set_index(q.Index);
  out->set_key(Str(q.Key));
  out->set_value(Str(q.Value));
  out->set_proof(Str(q.Proof));
  out->set_height(q.Height);
  out->set_log(q.Log);
}

void ToProto(const ResponseEndBlock& r, ::types::ResponseEndBlock* out) {
  // Appends in order, so the validator changes keep their sequence on the wire.
  for (const Validator& v : r.Diffs) ToProto(v, out->add_diffs());
  out->set_max_block_gas(r.MaxBlockGas);
}

}  // namespace obri::types
