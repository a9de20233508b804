/*
 * Answers one request by switching on which member of its oneof is set, converting the arguments,
 * calling the application and storing the converted answer in the matching response member. An
 * error code from the application still travels in that normal response; the exception member is
 * used only when no request member is set.
 */
#include "obri/types/handler.h"

#include "obri/types/convert.h"

namespace obri::types {

void Handle(Application& app, const ::types::Request& req, ::types::Response& res) {
  // Needed when res is reused: the end-block conversion appends its diffs, so old ones would
  // otherwise stay.
  res.Clear();
  using R = ::types::Request;
  switch (req.value_case()) {
    case R::kEcho:
      res.mutable_echo()->set_message(req.echo().message());
      return;
    case R::kFlush:
      // The mutable call alone selects the oneof member, which is the whole answer for a response
      // without fields.
      res.mutable_flush();
      return;
    case R::kInfo:
      ToProto(app.Info(), res.mutable_info());
      return;
    case R::kSetOption:
      res.mutable_set_option()->set_log(app.SetOption(req.set_option().key(), req.set_option().value()));
      return;
    case R::kDeliverTx:
      // BytesOf only views the bytes held by req; an application that needs them after the call
      // must copy them.
      ToProto(app.DeliverTx(BytesOf(req.deliver_tx().tx())), res.mutable_deliver_tx());
      return;
    case R::kCheckTx:
      ToProto(app.CheckTx(BytesOf(req.check_tx().tx())), res.mutable_check_tx());
      return;
    case R::kCommit:
      ToProto(app.Commit(), res.mutable_commit());
      return;
    case R::kQuery:
      ToProto(app.Query(FromProto(req.query())), res.mutable_query());
      return;
    case R::kInitChain: {
      std::vector<Validator> validators;
      validators.reserve(static_cast<size_t>(req.init_chain().validators_size()));
      for (const auto& v : req.init_chain().validators()) validators.push_back(FromProto(v));
      app.InitChain(validators);
      res.mutable_init_chain();
      return;
    }
    case R::kBeginBlock: {
      std::optional<Header> header;
      // Keeps an absent header (nullopt) distinct from one that is present with default values.
      if (req.begin_block().has_header()) header = FromProto(req.begin_block().header());
      app.BeginBlock(BytesOf(req.begin_block().hash()), header);
      res.mutable_begin_block();
      return;
    }
    case R::kEndBlock:
      ToProto(app.EndBlock(req.end_block().height()), res.mutable_end_block());
      return;
    case R::VALUE_NOT_SET:
      break;
  }
  res.mutable_exception()->set_error("Unknown request");
}

}  // namespace obri::types
