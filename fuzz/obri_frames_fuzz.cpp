// Fuzzes what an OBRI socket connection does with the bytes a peer sends:
// frames are cut by their length prefix under the server's frame limit, each
// payload is parsed as a request, and the request handler answers it through
// an application that decodes transactions as the node does (RLP, then the
// sender by the signer the transaction asks for).
//
// Beyond "never crash": every answer must encode and read back as the same
// message, a frame cut by ReadFrame must agree with DecodeFramePrefix, and a
// decoded transaction must re-encode to the bytes it was read from.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "obri/types/application.h"
#include "obri/types/framing.h"
#include "obri/types/handler.h"
#include "obri/types/schema.h"
#include "pellet/testutil_stream.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/rlp/rlp.h"

namespace {

namespace ob = obri::types;
namespace ctypes = tarncore::core::types;

// The frame limit the fuzzer runs under: small enough that a declared length
// past it is common, as a hostile peer would send.
constexpr size_t kMaxFrame = 1 << 20;

// The front-of-bytes transaction decode and sender recovery of the node's
// admission check, with no state behind it.
ob::Result CheckBytes(std::span<const uint8_t> bytes) {
  tarncore::rlp::Stream s(bytes);
  ctypes::TransactionPtr tx;
  if (tarncore::rlp::Decode(s, tx)) return ob::ErrEncodingError;
  auto encoded = tarncore::rlp::EncodeToBytes(tx);
  if (!encoded || encoded->size() > bytes.size() ||
      !std::equal(encoded->begin(), encoded->end(), bytes.begin())) {
    std::abort();  // a canonical transaction has one encoding
  }
  const ctypes::SignerPtr signer = tx->Protected() ? ctypes::NewEIP155Signer(tx->ChainId())
                                                   : std::make_shared<ctypes::FrontierSigner>();
  if (!ctypes::Sender(signer, *tx)) return ob::ErrBaseInvalidSignature;
  (void)tx->Hash();
  (void)tx->Cost();
  return ob::OK;
}

class FuzzApplication final : public ob::Application {
 public:
  ob::ResponseInfo Info() override { return {"fuzz", "0", height_, {}}; }
  std::string SetOption(const std::string& key, const std::string& value) override { return key + "=" + value; }
  ob::Result DeliverTx(std::span<const uint8_t> tx) override { return CheckBytes(tx); }
  ob::Result CheckTx(std::span<const uint8_t> tx) override { return CheckBytes(tx); }
  ob::Result Commit() override { return ob::NewResultOK({}, ""); }
  ob::ResponseQuery Query(const ob::RequestQuery& q) override {
    ob::ResponseQuery r;
    r.Key = q.Data;
    r.Height = q.Height;
    r.Log = q.Path;
    return r;
  }
  void InitChain(const std::vector<ob::Validator>&) override {}
  void BeginBlock(std::span<const uint8_t>, const std::optional<ob::Header>& header) override {
    if (header) height_ = header->Height;
  }
  ob::ResponseEndBlock EndBlock(uint64_t height) override {
    height_ = height;
    return {};
  }

 private:
  uint64_t height_ = 0;
};

void CheckAnswer(const ::types::Response& res) {
  pellet::BytesWriter w;
  if (ob::WriteMessage(res, w)) std::abort();
  pellet::BytesReader r(std::move(w.bytes));
  ::types::Response back;
  if (ob::ReadMessage(r, back) || back.SerializeAsString() != res.SerializeAsString()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  // Reads of at most 7 bytes: frames and prefixes arrive split.
  pellet::BytesReader reader(std::vector<uint8_t>(input.begin(), input.end()), 7);
  FuzzApplication app;
  std::vector<uint8_t> frame;
  size_t offset = 0;
  for (;;) {
    auto prefix = ob::DecodeFramePrefix(input.subspan(offset));
    if (ob::ReadFrame(reader, kMaxFrame, frame)) {
      // A frame that fails to read must not have been whole by its prefix.
      if (prefix && *prefix && (*prefix)->payload <= kMaxFrame &&
          offset + (*prefix)->size + (*prefix)->payload <= size) {
        std::abort();
      }
      break;
    }
    if (!prefix || !*prefix || (*prefix)->payload != frame.size()) std::abort();
    offset += (*prefix)->size + (*prefix)->payload;

    ::types::Request req;
    if (!req.ParseFromArray(frame.data(), static_cast<int>(frame.size()))) continue;
    ::types::Response res;
    ob::Handle(app, req, res);
    CheckAnswer(res);
  }
  return 0;
}
