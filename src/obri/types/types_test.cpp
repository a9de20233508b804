/*
 * Pins down how OBRI codes and results print, how messages are framed on a byte stream, and how
 * Handle turns a request into an application call and a response. The framing tests compare exact
 * bytes, send messages through WriteMessage and ReadMessage, and hold DecodeFramePrefix to the
 * stream reader's errors for bad lengths. RecordingApp stands behind Handle, so both the call made
 * and the answer built from it can be compared.
 */
#include <gtest/gtest.h>

#include "obri/types/code_type.h"
#include "obri/types/convert.h"
#include "obri/types/framing.h"
#include "obri/types/handler.h"
#include "obri/types/result.h"
#include "pellet/testutil_stream.h"
#include "support/hex.h"

namespace obri::types {
namespace {

std::vector<uint8_t> Hex(std::string_view h) { return *support::HexDecode(h); }

std::string Frame(const google::protobuf::MessageLite& m) {
  pellet::BytesWriter w;
  EXPECT_FALSE(WriteMessage(m, w));
  return support::HexEncode(w.bytes);
}

TEST(CodeType, TextForm) {
  struct Case {
    int32_t code;
    std::string_view text;
  };
  // 7 and 200 have no name and print as plain decimal, and so does -1, which shows that the code
  // is formatted as a signed number.
  const Case cases[] = {{0, "OK"}, {2, "EncodingError"}, {7, "7"}, {113, "BaseUnknownPlugin"},
                        {200, "200"}, {210, "GovInvalidVotingPower"}, {-1, "-1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(CodeString(static_cast<CodeType>(c.code)), c.text);
    EXPECT_EQ(support::GoFormat("%v", static_cast<CodeType>(c.code)), c.text);
  }
  EXPECT_TRUE(IsOK(CodeType::OK));
  EXPECT_FALSE(IsOK(CodeType::InternalError));
}

TEST(Result, LogEditsAndTextForm) {
  EXPECT_EQ(OK.AppendLog("x").Log, ";x");
  EXPECT_EQ(OK.PrependLog("x").Log, "x;");
  EXPECT_EQ(ErrEncodingError.AppendLog("rlp: too short").Log, "Encoding error;rlp: too short");
  EXPECT_EQ(ErrEncodingError.AppendLog("x").Code, CodeType::EncodingError);
  EXPECT_EQ(ErrEncodingError.Log, "Encoding error");  // modifiers copy
  EXPECT_EQ(ErrInternalError.SetLog("boom").Log, "boom");
  EXPECT_TRUE(ErrBadNonce.IsErr());
  EXPECT_TRUE(ErrBadNonce.IsSameCode(NewError(CodeType::BadNonce, "other")));

  const Result r = NewResultOK(pellet::data::Bytes(std::vector<uint8_t>{0xAB}), "fine");
  // The byte 0xAB shows up as 4142 because it is turned into the hex text AB first and those two
  // characters are then printed as hex again: A is 0x41 and B is 0x42.
  EXPECT_EQ(r.String(), "OBRI{code:OK, data:4142, log:fine}");
  EXPECT_EQ(ErrBaseUnknownPlugin.String(), "OBRI{code:BaseUnknownPlugin, data:, log:Error (base) unknown plugin}");
  EXPECT_EQ(ErrBaseInsufficientGasPrice.Log, "Error (base) insufficient gas price");
  EXPECT_EQ(static_cast<int>(ErrBaseInvalidPubKey.Code), 108);
}

TEST(Framing, KnownFrames) {
  ::types::Request flush;
  flush.mutable_flush();
  // Read as 01 02 12 00: one length byte follows, the payload is 2 bytes, tag 0x12 is field 2 with
  // a length-delimited value, and that value is empty.
  EXPECT_EQ(Frame(flush), "01021200");
  ::types::Response flushed;
  flushed.mutable_flush();
  EXPECT_EQ(Frame(flushed), "01021a00");
  ::types::Request echo;
  echo.mutable_echo()->set_message("hi");
  EXPECT_EQ(Frame(echo), "01060a040a026869");
  // An unset request serialises to nothing, and a length of zero is the single byte 00 with no
  // length bytes after it.
  EXPECT_EQ(Frame(::types::Request()), "00");
  ::types::Response end;
  end.mutable_end_block()->add_diffs()->set_power(1);
  // Tag 0x62 is 12 * 8 + 2, so end_block is field 12; its 4 bytes hold one diff of 2 bytes, in
  // which 10 01 sets field 2 to the varint 1.
  EXPECT_EQ(Frame(end), "0106" "6204" "22021001");  // diffs is field 4
}

TEST(Framing, RoundTripOfManyFrames) {
  pellet::BytesWriter w;
  ::types::Request begin;
  Header h;
  h.ChainId = "dev";
  h.Height = 7;
  h.Time = 1700000000;
  h.NumTxs = 2;
  h.LastBlockId = BlockID{{1, 2}, PartSetHeader{1, {3}}};
  h.AppHash = {9, 9};
  ToProto(h, begin.mutable_begin_block()->mutable_header());
  begin.mutable_begin_block()->set_hash("\x01\x02");
  ::types::Request big;
  big.mutable_deliver_tx()->set_tx(std::string(100000, 'x'));  // beyond the stack buffer
  for (const auto* m : {&begin, &big, &begin}) ASSERT_FALSE(WriteMessage(*m, w));

  pellet::BytesReader r(w.bytes, 777);
  for (const auto* want : {&begin, &big, &begin}) {
    ::types::Request got;
    ASSERT_FALSE(ReadMessage(r, got));
    EXPECT_EQ(got.SerializeAsString(), want->SerializeAsString());
  }
  ::types::Request last;
  // An end exactly between frames is the plain EOF, unlike the unexpected EOF of a frame cut
  // short, so a caller can tell a finished stream from a broken one.
  EXPECT_EQ(ReadMessage(r, last), pellet::ErrEOF);
  EXPECT_EQ(FromProto(begin.begin_block().header()), h);
}

TEST(Framing, ReadFailures) {
  struct Case {
    std::string_view name;
    std::string_view hex;
    size_t max;
    std::string_view want;
  };
  // The first byte gives the count of length bytes, with f in its high half for a negative length:
  // 0104 announces 4 payload bytes of which 1200 supplies two, 0200 announces two length bytes and
  // has one, and f101 means -1. A max of 0 is not a limit of zero bytes, since 0102ffff gets as
  // far as the parser with it. A payload equal to the max passes.
  const Case cases[] = {
      {"end between frames", "", 0, "EOF"},
      {"end inside the payload", "01041200", 0, "unexpected EOF"},
      {"end inside the length", "0200", 0, "unexpected EOF"},
      {"overflowing length header", "09", 0, "Varint overflow"},
      {"negative zero length", "f0", 0, "Varint does not allow negative zero"},
      {"negative length", "f101", 0, "Error: binary read invalid length"},
      {"frame over the limit", "0104" "12001200", 3, "frame of 4 bytes exceeds the limit of 3 bytes"},
      {"frame at the limit", "0102" "1200", 2, ""},
      {"not a message", "0102ffff", 0, "proto: cannot parse invalid wire-format data"},
  };
  for (const Case& c : cases) {
    pellet::BytesReader r(Hex(c.hex));
    ::types::Request req;
    const support::Error err = ReadMessage(r, req, c.max);
    EXPECT_EQ(err ? err.Text() : "", c.want) << c.name;
  }
}

TEST(Framing, PrefixDecoderAgreesWithTheStreamReader) {
  struct Case {
    std::string_view hex;
    std::string_view want;  // "size/payload", "incomplete" or the error
  };
  // size counts the prefix itself and payload the bytes it announces: 02012c is one count byte and
  // two length bytes holding 0x012c, so 3/300, and the payload need not be there yet. 7fffffff is
  // the largest length accepted; 80000000, one more, overflows. In 08aabbccdd00000102 the low 32
  // bits alone would read as 258, a believable length.
  const Case cases[] = {
      {"", "incomplete"},         {"00", "1/0"},           {"0102", "2/2"},
      {"02", "incomplete"},       {"0201", "incomplete"},  {"02012c", "3/300"},
      {"09", "Varint overflow"},  {"f0", "Varint does not allow negative zero"},
      {"f101", "Error: binary read invalid length"},      {"047fffffff", "5/2147483647"},
      // Longer than an int32: refused, never cut to the low bits.
      {"08aabbccdd00000102", "Varint overflow"},         {"088000000000000000", "Varint overflow"},
      {"0480000000", "Varint overflow"},                 {"f480000001", "Varint overflow"},
  };
  for (const Case& c : cases) {
    auto got = DecodeFramePrefix(Hex(c.hex));
    // The outer value holds an error or a result, and the result is empty while more bytes are
    // needed, so the error has to be ruled out before the inner value is looked at.
    std::string text = !got ? got.error().Text()
                       : !*got ? "incomplete"
                               : std::to_string((*got)->size) + "/" + std::to_string((*got)->payload);
    EXPECT_EQ(text, c.want) << c.hex;
  }
}

// Records what reaches it and answers with recognisable values.
class RecordingApp final : public Application {
 public:
  ResponseInfo Info() override {
    calls.push_back("Info");
    return ResponseInfo{"kv", "1", 5, {0xAA}};
  }
  std::string SetOption(const std::string& k, const std::string& v) override {
    calls.push_back("SetOption " + k + "=" + v);
    return "set";
  }
  Result DeliverTx(std::span<const uint8_t> tx) override {
    calls.push_back("DeliverTx " + std::string(tx.begin(), tx.end()));
    return ErrBadNonce.AppendLog("n");
  }
  Result CheckTx(std::span<const uint8_t> tx) override {
    calls.push_back("CheckTx " + std::string(tx.begin(), tx.end()));
    return OK;
  }
  Result Commit() override {
    calls.push_back("Commit");
    return NewResultOK(std::vector<uint8_t>{1, 2}, "");
  }
  ResponseQuery Query(const RequestQuery& q) override {
    calls.push_back("Query " + q.Path);
    return ResponseQuery{CodeType::OK, 3, {}, {'v'}, {}, 4, "q"};
  }
  void InitChain(const std::vector<Validator>& vs) override {
    calls.push_back("InitChain " + std::to_string(vs.size()));
  }
  void BeginBlock(std::span<const uint8_t> hash, const std::optional<Header>& h) override {
    calls.push_back("BeginBlock " + std::to_string(hash.size()) + " " + (h ? std::to_string(h->Height) : "none"));
  }
  ResponseEndBlock EndBlock(uint64_t height) override {
    calls.push_back("EndBlock " + std::to_string(height));
    return ResponseEndBlock{{Validator{{7}, 10}}};
  }
  std::vector<std::string> calls;
};

TEST(Handle, MapsEveryRequestKind) {
  struct Case {
    std::function<void(::types::Request&)> build;
    std::string_view call;  // "" when the application is not called
    std::string_view response;  // text form of the expected response
  };
  // Fields left at their default are not printed, which is why an OK CheckTx gives an empty
  // check_tx. Byte 0xAA prints as octal 252. Setting just the hash leaves the header absent, so
  // BeginBlock sees none, while setting a height creates one. The last row sets no kind at all and
  // gets an exception instead of a call.
  const Case cases[] = {
      {[](auto& r) { r.mutable_echo()->set_message("hi"); }, "", "echo { message: \"hi\" }"},
      {[](auto& r) { r.mutable_flush(); }, "", "flush { }"},
      {[](auto& r) { r.mutable_info(); }, "Info",
       "info { data: \"kv\" version: \"1\" last_block_height: 5 last_block_app_hash: \"\\252\" }"},
      {[](auto& r) { r.mutable_set_option()->set_key("a"); r.mutable_set_option()->set_value("b"); },
       "SetOption a=b", "set_option { log: \"set\" }"},
      {[](auto& r) { r.mutable_deliver_tx()->set_tx("t1"); }, "DeliverTx t1",
       "deliver_tx { code: BadNonce log: \"Error bad nonce;n\" }"},
      {[](auto& r) { r.mutable_check_tx()->set_tx("t2"); }, "CheckTx t2", "check_tx { }"},
      {[](auto& r) { r.mutable_commit(); }, "Commit", "commit { data: \"\\001\\002\" }"},
      {[](auto& r) { r.mutable_query()->set_path("/k"); }, "Query /k",
       "query { index: 3 value: \"v\" height: 4 log: \"q\" }"},
      {[](auto& r) { r.mutable_init_chain()->add_validators(); }, "InitChain 1", "init_chain { }"},
      {[](auto& r) { r.mutable_begin_block()->set_hash("hh"); }, "BeginBlock 2 none", "begin_block { }"},
      {[](auto& r) { r.mutable_begin_block()->mutable_header()->set_height(9); }, "BeginBlock 0 9",
       "begin_block { }"},
      {[](auto& r) { r.mutable_end_block()->set_height(8); }, "EndBlock 8",
       "end_block { diffs { pubKey: \"\\007\" power: 10 } }"},
      {[](auto&) {}, "", "exception { error: \"Unknown request\" }"},
  };
  for (const Case& c : cases) {
    RecordingApp app;
    ::types::Request req;
    c.build(req);
    ::types::Response res;
    Handle(app, req, res);
    EXPECT_EQ(res.ShortDebugString(), c.response) << c.call;
    EXPECT_EQ(app.calls.empty() ? "" : app.calls.at(0), c.call);
    EXPECT_LE(app.calls.size(), 1u);
  }
}

}  // namespace
}  // namespace obri::types
