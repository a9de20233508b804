// Conversions between the generated wire messages (package types) and the
// plain values the application sees. For code that speaks the wire: the
// servers and clients.
#pragma once

#include "obri/types/messages.h"
#include "obri/types/result.h"
#include "obri/types/schema.h"

namespace obri::types {

Header FromProto(const ::types::Header& h);
Validator FromProto(const ::types::Validator& v);
RequestQuery FromProto(const ::types::RequestQuery& q);
ResponseInfo FromProto(const ::types::ResponseInfo& info);
ResponseQuery FromProto(const ::types::ResponseQuery& q);
ResponseEndBlock FromProto(const ::types::ResponseEndBlock& r);

// The Result carried by a check, deliver or commit response.
template <class R>
  requires std::is_same_v<R, ::types::ResponseCheckTx> || std::is_same_v<R, ::types::ResponseDeliverTx> ||
           std::is_same_v<R, ::types::ResponseCommit>
Result ResultOf(const R& r) {
  Result out{static_cast<CodeType>(r.code()),
             pellet::data::Bytes(std::span(reinterpret_cast<const uint8_t*>(r.data().data()), r.data().size())),
             r.log()};
  if constexpr (std::is_same_v<R, ::types::ResponseCheckTx>) out.GasWanted = r.gas_wanted();
  return out;
}

void ToProto(const Header& h, ::types::Header* out);
void ToProto(const Validator& v, ::types::Validator* out);
void ToProto(const RequestQuery& q, ::types::RequestQuery* out);
void ToProto(const ResponseInfo& info, ::types::ResponseInfo* out);
void ToProto(const ResponseQuery& q, ::types::ResponseQuery* out);
void ToProto(const ResponseEndBlock& r, ::types::ResponseEndBlock* out);

template <class R>
  requires std::is_same_v<R, ::types::ResponseCheckTx> || std::is_same_v<R, ::types::ResponseDeliverTx> ||
           std::is_same_v<R, ::types::ResponseCommit>
void ToProto(const Result& r, R* out) {
  out->set_code(static_cast<::types::CodeType>(r.Code));
  out->set_data(reinterpret_cast<const char*>(r.Data.data()), r.Data.size());
  out->set_log(r.Log);
  if constexpr (std::is_same_v<R, ::types::ResponseCheckTx>) out->set_gas_wanted(r.GasWanted);
}

// A view of a bytes field.
inline std::span<const uint8_t> BytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace obri::types
