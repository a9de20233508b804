#include "obri/server/client.h"

#include <grpcpp/grpcpp.h>

#include <climits>
#include <mutex>

#include "obri/server/grpc_service.h"
#include "obri/server/net.h"
#include "obri/types/framing.h"
#include "support/go_format.h"

namespace obri::server {
namespace {

// The response member that answers a request member: one higher, since the
// response's member 1 is the exception.
bool Answers(const ::types::Request& req, const ::types::Response& res) {
  return static_cast<int>(res.value_case()) == static_cast<int>(req.value_case()) + 1;
}

support::Error Mismatch(const ::types::Request& req, const ::types::Response& res) {
  if (res.has_exception()) return support::Errorf("OBRI exception: %s", res.exception().error());
  return support::Errorf("unexpected response %d to request %d", static_cast<int>(res.value_case()),
                         static_cast<int>(req.value_case()));
}

// Appends to a byte vector.
class VectorWriter final : public pellet::Writer {
 public:
  explicit VectorWriter(std::vector<uint8_t>& out) : out_(out) {}
  support::Error Write(std::span<const uint8_t> data) override {
    out_.insert(out_.end(), data.begin(), data.end());
    return {};
  }

 private:
  std::vector<uint8_t>& out_;
};

class SocketClient final : public Client {
 public:
  explicit SocketClient(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {
    VectorWriter w(flush_frame_);
    ::types::Request flush;
    flush.mutable_flush();
    (void)types::WriteMessage(flush, w);
  }

  support::Result<std::vector<::types::Response>> Call(std::span<const ::types::Request> batch) override {
    std::lock_guard lock(mu_);
    if (broken_) return support::Fail(broken_);
    auto res = CallLocked(batch);
    if (!res) {
      broken_ = res.error();
      conn_->Shutdown();
    }
    return res;
  }

 private:
  // Sends the batch and its flush while reading the answers as they come,
  // on one thread: the server may stop reading until its answers are read,
  // so a large batch must never wait on writing alone. Answers are taken
  // only from whole frames already received, never by waiting for the rest
  // of one (its tail may sit in the server's buffer until our flush).
  support::Result<std::vector<::types::Response>> CallLocked(std::span<const ::types::Request> batch) {
    out_.clear();
    VectorWriter w(out_);
    for (const auto& req : batch) {
      if (support::Error err = types::WriteMessage(req, w)) return support::Fail(err);
    }
    out_.insert(out_.end(), flush_frame_.begin(), flush_frame_.end());

    std::vector<::types::Response> res(batch.size());
    size_t sent = 0;
    size_t answered = 0;  // responses taken, the flush response last
    for (;;) {
      if (sent < out_.size()) {
        auto n = conn_->TryWrite(std::span(out_).subspan(sent));
        if (!n) return support::Fail(n.error());
        sent += *n;
      }
      if (support::Error err = TakeAnswers(batch, res, answered)) return support::Fail(err);
      if (answered == batch.size() + 1) return res;
      auto ready = conn_->Wait(sent < out_.size());
      if (!ready) return support::Fail(ready.error());
      if (ready->readable) {
        const size_t old = in_.size();
        in_.resize(old + kReadChunk);
        auto n = conn_->Read(std::span(in_).subspan(old));
        in_.resize(old + (n ? *n : 0));
        if (!n) return support::Fail(n.error() == pellet::ErrEOF ? support::Error(pellet::ErrUnexpectedEOF) : n.error());
      }
    }
  }

  // Decodes every whole frame received so far.
  support::Error TakeAnswers(std::span<const ::types::Request> batch, std::vector<::types::Response>& res,
                             size_t& answered) {
    size_t pos = 0;
    support::Error err;
    while (answered <= batch.size()) {
      auto prefix = types::DecodeFramePrefix(std::span(in_).subspan(pos));
      if (!prefix) {
        err = prefix.error();
        break;
      }
      if (!*prefix || in_.size() - pos < (*prefix)->size + (*prefix)->payload) break;
      const uint8_t* payload = in_.data() + pos + (*prefix)->size;
      const int len = static_cast<int>((*prefix)->payload);
      pos += (*prefix)->size + (*prefix)->payload;
      if (answered < batch.size()) {
        ::types::Response& r = res[answered];
        if (!r.ParseFromArray(payload, len)) {
          err = types::ErrInvalidMessage;
          break;
        }
        if (!Answers(batch[answered], r)) {
          err = Mismatch(batch[answered], r);
          break;
        }
      } else {
        ::types::Response flushed;
        if (!flushed.ParseFromArray(payload, len) || !flushed.has_flush()) {
          err = support::Error::New("expected the flush response");
          break;
        }
      }
      ++answered;
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos));
    return err;
  }

  static constexpr size_t kReadChunk = 64 * 1024;

  std::mutex mu_;
  // Guarded by mu_.
  std::unique_ptr<Conn> conn_;
  std::vector<uint8_t> out_;  // the frames of the batch being sent
  std::vector<uint8_t> in_;   // received bytes not yet decoded
  std::vector<uint8_t> flush_frame_;
  support::Error broken_;
};

class GrpcClient final : public Client {
 public:
  explicit GrpcClient(std::shared_ptr<grpc::Channel> channel)
      : channel_(channel), stub_(::types::OBRIApplication::NewStub(channel)) {}

  support::Result<std::vector<::types::Response>> Call(std::span<const ::types::Request> batch) override {
    std::lock_guard lock(mu_);
    if (broken_) return support::Fail(broken_);
    // A gRPC channel reconnects by itself, possibly to a restarted server
    // that has forgotten what this client told the old one. A connection
    // that has dropped since the dial therefore ends this client, as on the
    // socket transport, so the caller notices and starts over.
    if (channel_->GetState(false) != GRPC_CHANNEL_READY) {
      broken_ = support::Error::New("grpc: the connection to the application was lost");
      return support::Fail(broken_);
    }
    std::vector<::types::Response> out(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      if (support::Error err = One(batch[i], out[i])) {
        broken_ = err;
        return support::Fail(err);
      }
    }
    return out;
  }

 private:
  support::Error One(const ::types::Request& req, ::types::Response& res) {
    grpc::ClientContext ctx;
    grpc::Status st;
    using R = ::types::Request;
    switch (req.value_case()) {
      case R::kEcho: st = stub_->Echo(&ctx, req.echo(), res.mutable_echo()); break;
      case R::kFlush: st = stub_->Flush(&ctx, req.flush(), res.mutable_flush()); break;
      case R::kInfo: st = stub_->Info(&ctx, req.info(), res.mutable_info()); break;
      case R::kSetOption: st = stub_->SetOption(&ctx, req.set_option(), res.mutable_set_option()); break;
      case R::kDeliverTx: st = stub_->DeliverTx(&ctx, req.deliver_tx(), res.mutable_deliver_tx()); break;
      case R::kCheckTx: st = stub_->CheckTx(&ctx, req.check_tx(), res.mutable_check_tx()); break;
      case R::kCommit: st = stub_->Commit(&ctx, req.commit(), res.mutable_commit()); break;
      case R::kQuery: st = stub_->Query(&ctx, req.query(), res.mutable_query()); break;
      case R::kInitChain: st = stub_->InitChain(&ctx, req.init_chain(), res.mutable_init_chain()); break;
      case R::kBeginBlock: st = stub_->BeginBlock(&ctx, req.begin_block(), res.mutable_begin_block()); break;
      case R::kEndBlock: st = stub_->EndBlock(&ctx, req.end_block(), res.mutable_end_block()); break;
      case R::VALUE_NOT_SET: return support::Error::New("OBRI exception: Unknown request");
    }
    if (!st.ok()) return support::Errorf("grpc: %s (code %d)", st.error_message(), static_cast<int>(st.error_code()));
    return {};
  }

  const std::shared_ptr<grpc::Channel> channel_;
  const std::unique_ptr<::types::OBRIApplication::Stub> stub_;
  // Calls are serialised, as on the socket transport, so a batch keeps its
  // order against other batches of this client.
  std::mutex mu_;
  support::Error broken_;  // guarded by mu_
};

}  // namespace

support::Result<std::unique_ptr<Client>> DialClient(std::string_view proto_addr, std::string_view transport) {
  auto at = SplitProtoAddr(proto_addr);
  if (!at) return support::Fail(at.error());
  if (transport == "socket") {
    auto conn = Conn::Dial(*at);
    if (!conn) return support::Fail(conn.error());
    return std::make_unique<SocketClient>(std::move(*conn));
  }
  if (transport == "grpc") {
    std::string target;
    if (at->proto == "unix") {
      target = "unix:" + at->addr;
    } else if (at->proto == "tcp") {
      target = at->addr.starts_with(":") ? "127.0.0.1" + at->addr : at->addr;
    } else {
      return support::Fail(support::Errorf("dial %s: unknown network %s", at->addr, at->proto));
    }
    grpc::ChannelArguments args;
    // An idle channel must not drop its connection: that would read as a
    // lost application (see GrpcClient::Call).
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, INT_MAX);
    // Each client is a connection of its own, as on the socket transport:
    // the server tells its clients apart by their connections.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    auto channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
    // Connect now, so a missing server is an error of the dial, as on the
    // socket transport.
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(2))) {
      return support::Fail(support::Errorf("dial %s %s: connection refused", at->proto, at->addr));
    }
    return std::make_unique<GrpcClient>(std::move(channel));
  }
  return support::Fail(support::Errorf("Unknown client type %s", transport));
}

}  // namespace obri::server
