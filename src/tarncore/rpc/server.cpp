/*
 * Turns JSON-RPC text into answers, either at once on the caller's thread or through a ServerConn
 * that runs each message as a job of its own. Both paths parse the text and meet in Handle, which
 * resolves and executes the requests one by one and appends their answers to a single string. A
 * ServerConn writes that string before it starts the subscriptions announced in it. It counts
 * unfinished jobs under its mutex to decide when reading pauses, when it resumes and when the
 * connection finishes. A reader calls SetResume first, then Deliver for each message, then
 * EndOfInput.
 */
#include "tarncore/rpc/server.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "support/go_format.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/errors.h"

namespace tarncore::rpc {

namespace {

// Names the method as the request did.
support::Error MethodNotFound(const RequestHeader& h) {
  // For a subscribe call the header's method is the subscription name, so asking test_subscribe
  // for "nope" reports test_nope.
  return NewRpcError(kMethodNotFoundCode,
                     support::GoFormat("The method %s_%s does not exist/is not available", h.service, h.method));
}

// The built-in "rpc" service.
class RPCService {
 public:
  explicit RPCService(const Server& server) : server_(server) {}
  std::map<std::string, std::string> Modules() const { return server_.Modules(); }

 private:
  const Server& server_;
};

// hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. With 8
// hardware threads this gives 16 workers, with 1 it gives 4.
size_t DefaultWorkers() {
  const size_t hw = std::max(1u, std::thread::hardware_concurrency());
  return std::max<size_t>(4, 2 * hw);
}

// An empty string counts as blank too, since all_of holds for an empty range.
bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

support::Error InvalidParams(std::string text) { return NewRpcError(kInvalidParamsCode, std::move(text)); }

// The name part of "*pkg.Type".
std::string_view BareTypeName(std::string_view type_name) {
  // "*testing.TestService" gives "TestService", and "*Foo", which has no dot, gives "Foo". The
  // result is a view into the argument and must not outlive it.
  if (auto dot = type_name.rfind('.'); dot != std::string_view::npos) return type_name.substr(dot + 1);
  if (!type_name.empty() && type_name[0] == '*') type_name.remove_prefix(1);
  return type_name;
}

}  // namespace

// ---- ServerConn ----

ServerConn::ServerConn(Server& server, std::shared_ptr<Transport> transport, unsigned options, Dispatch dispatch)
    : server_(server),
      transport_(std::move(transport)),
      dispatch_(std::move(dispatch)),
      notifier_((options & OptionSubscriptions) ? std::make_shared<Notifier>(transport_, stop_.get_token())
                                                : nullptr) {}

// conns_ holds raw pointers, so this one must be gone before the memory is. After Finish the entry
// is already erased and a second erase does nothing.
ServerConn::~ServerConn() { server_.RemoveConn(this); }

void ServerConn::SetResume(std::function<void()> resume) {
  std::lock_guard lock(mu_);
  resume_ = std::move(resume);
}

// Parsing happens on the reader's thread, so malformed text is noticed before the next message is
// taken. Splitting the document into requests and running them is left to the job.
ServerConn::Flow ServerConn::Deliver(std::string message) {
  if (IsBlank(message)) return Flow::kContinue;
  // The document's raw views point into the text, so both live on the heap
  // together until the request is answered.
  struct Incoming {
    std::string text;
    support::JsonValue doc;
  };
  auto in = std::make_shared<Incoming>();
  // The text must be in its final place before it is parsed, because moving a string afterwards
  // could leave the document's views dangling.
  in->text = std::move(message);
  auto doc = support::ParseJson(in->text);
  if (!doc) {
    // The stream cannot be resynchronised after malformed JSON.
    log::Debug(support::GoFormat("read error %v\n", doc.error()));
    std::string out;
    AppendErrorResponse(out, "", kInvalidRequestCode, doc.error().Text());
    out.push_back('\n');
    (void)transport_->Write(std::move(out));
    // This message was never counted in in_flight_, so no RequestDone is due for it; the reader's
    // EndOfInput brings the connection to its end.
    return Flow::kStop;
  }
  in->doc = std::move(*doc);

  bool pause = false;
  {
    std::lock_guard lock(mu_);
    // Counted before the job is handed over. A fast job could otherwise reach RequestDone first
    // and wrap the unsigned count below zero.
    ++in_flight_;
    // With a limit of 16, the 16th unfinished message is still run, but its Deliver returns
    // kPause. A quick job may call resume before the caller has seen that result.
    if (in_flight_ >= server_.config_.max_inflight_per_conn) {
      paused_ = true;
      pause = true;
    }
  }
  // The job holds the connection and the parsed text, so both outlive a transport session that
  // lets go early. Sharing the text also keeps the lambda copyable, as std::function requires.
  auto run = [self = shared_from_this(), in] {
    ParsedMessage msg = ParseRequests(in->doc);
    Context ctx(self->stop_.get_token(), self->notifier_);
    std::string out;
    std::vector<Server::Activation> activations;
    self->server_.Handle(msg, ctx, self->notifier_.get(), out, activations);
    if (support::Error err = self->transport_->Write(std::move(out))) {
      log::Error("Failed to write RPC response", "err", err);
      self->transport_->Close();
    } else {
      // Runs after the write so that the client learns the subscription id before a notification
      // carries it. The notifier is not null here, because Exec refuses to subscribe without one.
      for (const auto& a : activations) self->notifier_->Activate(a.id, a.ns);
    }
    // Must come last: it may finish the connection and close the transport, which the answer above
    // still needs.
    self->RequestDone();
  };
  if (dispatch_) {
    dispatch_(std::move(run));
  } else {
    server_.pool_.Submit(std::move(run));
  }
  return pause ? Flow::kPause : Flow::kContinue;
}

// Decides under mu_ what to do but acts after releasing it, since both the callback and Finish
// reach into code that takes other locks.
void ServerConn::RequestDone() {
  std::function<void()> resume;
  bool finish = false;
  {
    std::lock_guard lock(mu_);
    --in_flight_;
    // Clearing paused_ makes one pause lead to one resume: the drop from 16 to 15 calls back, the
    // drop from 15 to 14 does not.
    if (paused_ && in_flight_ < server_.config_.max_inflight_per_conn && !input_ended_) {
      paused_ = false;
      resume = resume_;
    }
    if (input_ended_ && in_flight_ == 0 && !finished_) finish = finished_ = true;
  }
  if (resume) resume();
  if (finish) Finish();
}

void ServerConn::EndOfInput() {
  // Nobody reads the answers of a connection whose input has ended: cancel
  // its calls and subscriptions now rather than after they finish.
  stop_.request_stop();
  if (notifier_) notifier_->CloseAll();
  bool finish = false;
  {
    std::lock_guard lock(mu_);
    input_ended_ = true;
    resume_ = nullptr;
    // finished_ lets either this call or the last RequestDone run Finish, but not both.
    if (in_flight_ == 0 && !finished_) finish = finished_ = true;
  }
  if (finish) Finish();
}

// Runs once, when input has ended and no request is left. A request still running at EndOfInput
// could have subscribed after that CloseAll, so it is called again.
void ServerConn::Finish() {
  server_.RemoveConn(this);
  stop_.request_stop();
  if (notifier_) notifier_->CloseAll();
  transport_->Close();
}

// ---- Server ----

Server::Server(ServerConfig config)
    : config_(config), metrics_(config.transport), pool_(config.workers ? config.workers : DefaultWorkers()) {
  (void)RegisterName("rpc", MakeReceiver<RPCService>(std::make_shared<RPCService>(*this), [](auto& t) {
                       t.Method("Modules", &RPCService::Modules);
                     }));
}

Server::~Server() { Stop(); }

std::unique_ptr<Server> NewServer(ServerConfig config) { return std::make_unique<Server>(config); }

// All checks come before the lock, so a rejected receiver leaves the registry as it was.
support::Error Server::RegisterName(const std::string& name, std::shared_ptr<const Receiver> receiver) {
  if (name.empty()) return support::Errorf("no service name for type %s", receiver->type_name);
  const std::string_view bare = BareTypeName(receiver->type_name);
  if (bare.empty() || bare[0] < 'A' || bare[0] > 'Z') return support::Errorf("%s is not exported", bare);
  if (receiver->callbacks.empty() && receiver->subscriptions.empty()) {
    return support::Errorf("Service %s doesn't have any suitable methods/subscriptions to expose",
                           receiver->type_name);
  }
  std::unique_lock lock(registry_mu_);
  Service& svc = services_[name];
  svc.name = name;
  // A request that already resolved a replaced callback keeps it alive through its own shared_ptr.
  for (const auto& [n, cb] : receiver->callbacks) svc.callbacks[n] = cb;
  for (const auto& [n, cb] : receiver->subscriptions) svc.subscriptions[n] = cb;
  return {};
}

std::map<std::string, std::string> Server::Modules() const {
  std::shared_lock lock(registry_mu_);
  std::map<std::string, std::string> out;
  for (const auto& [name, svc] : services_) out[name] = "1.0";
  return out;
}

void Server::Stop() {
  bool expected = true;
  // Only the caller that flips run_ from true to false goes on; later or concurrent callers return
  // at once.
  if (!run_.compare_exchange_strong(expected, false)) return;
  log::Debug("RPC Server shutdown initiatied");
  // The references are collected here and released after conns_mu_, because dropping the last one
  // runs ~ServerConn, which takes that mutex.
  std::vector<std::shared_ptr<ServerConn>> open;
  {
    std::lock_guard lock(conns_mu_);
    for (ServerConn* c : conns_) {
      // A connection in conns_ has not finished, so its owner still holds it.
      if (auto sp = c->weak_from_this().lock()) open.push_back(std::move(sp));
    }
  }
  for (auto& c : open) c->CloseTransport();
}

std::shared_ptr<ServerConn> Server::OpenConn(std::shared_ptr<Transport> transport, unsigned options,
                                             ServerConn::Dispatch dispatch) {
  std::lock_guard lock(conns_mu_);
  // Checked under conns_mu_ so that no connection slips past Stop. Either it is inserted before
  // Stop scans the set and gets closed there, or run_ is already false here.
  if (!running()) return nullptr;
  auto conn = std::make_shared<ServerConn>(*this, std::move(transport), options, std::move(dispatch));
  conns_.insert(conn.get());
  return conn;
}

void Server::RemoveConn(ServerConn* conn) {
  std::lock_guard lock(conns_mu_);
  conns_.erase(conn);
}

std::string Server::ServeSingleRequest(std::string_view message, unsigned options) {
  if (IsBlank(message)) return {};
  std::string out;
  auto doc = support::ParseJson(message);
  if (!doc) {
    log::Debug(support::GoFormat("read error %v\n", doc.error()));
    AppendErrorResponse(out, "", kInvalidRequestCode, doc.error().Text());
    out.push_back('\n');
    return out;
  }
  ParsedMessage msg = ParseRequests(*doc);
  std::vector<Activation> activations;  // none: no notifier
  Handle(msg, Context(), nullptr, out, activations);
  return out;
}

void Server::Handle(const ParsedMessage& msg, const Context& ctx, Notifier* notifier, std::string& out,
                    std::vector<Activation>& activations) {
  if (msg.err) {
    log::Debug(support::GoFormat("read error %v\n", msg.err));
    AppendErrorResponse(out, "", msg.err);
    out.push_back('\n');
    return;
  }
  // The limit itself is allowed: with 2, a batch of 2 runs and a batch of 3 is refused before any
  // of its requests is run.
  if (msg.batch && msg.requests.size() > config_.max_batch_requests) {
    AppendErrorResponse(out, "", kInvalidRequestCode,
                        support::GoFormat("batch too large: %d requests, at most %d", msg.requests.size(),
                                          config_.max_batch_requests));
    out.push_back('\n');
    return;
  }
  // Read once, so a Stop in the middle of a batch does not split its answers into two kinds.
  const bool stopped = !running();
  const size_t start = out.size();
  const size_t activations_before = activations.size();
  if (msg.batch) out.push_back('[');
  for (size_t i = 0; i < msg.requests.size(); ++i) {
    if (i > 0) out.push_back(',');
    const RequestHeader& header = msg.requests[i];
    if (stopped) {
      AppendErrorResponse(out, header.id, kCallbackErrorCode, ErrServerShutdown.text);
    } else {
      const auto started = metrics_.on() ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
      Request req = Resolve(header);
      const bool ok = Exec(req, ctx, notifier, out, activations);
      // The callback pointer is null here for an unsubscribe and for a request that failed to
      // resolve.
      if (metrics_.on()) metrics_.Record(req.callb.get(), req.svcname, ok, std::chrono::steady_clock::now() - started);
    }
    // Checked after each request, so the rest of the batch is not run, though calls already made
    // keep their effects.
    if (out.size() - start > config_.max_answer_bytes) {
      // The whole answer is replaced, and subscriptions it would have
      // announced are never started.
      out.resize(start);
      activations.resize(activations_before);
      AppendErrorResponse(out, "", kInvalidRequestCode,
                          support::GoFormat("response too large: more than %d bytes", config_.max_answer_bytes));
      out.push_back('\n');
      return;
    }
  }
  if (msg.batch) out.push_back(']');
  out.push_back('\n');
}

// Failures are stored in err rather than returned, and Exec turns them into the answer.
Server::Request Server::Resolve(const RequestHeader& h) {
  Request r;
  r.id = h.id;
  if (h.err) {
    r.err = h.err;
    return r;
  }
  // Handled before the registry lookup, because the subscription id alone identifies what to end.
  if (h.is_pubsub && h.method.ends_with("_unsubscribe")) {
    r.is_unsubscribe = true;
    static const support::JsonValue kNoParams = support::JsonValue::String("");  // not an array
    const support::JsonValue& params = h.params ? *h.params : kNoParams;
    std::tuple<std::string> id;
    if (!params.is_array()) {
      r.err = InvalidParams("non-array args");
    } else if (support::Error err = detail::DecodeTuple(params, 0, id, std::index_sequence<0>())) {
      r.err = err;
    } else {
      r.unsubscribe_id = std::get<0>(id);
    }
    return r;
  }
  std::shared_lock lock(registry_mu_);
  auto svc = services_.find(h.service);
  if (svc == services_.end()) {
    r.err = MethodNotFound(h);
    return r;
  }
  const auto& table = h.is_pubsub ? svc->second.subscriptions : svc->second.callbacks;
  auto cb = table.find(h.method);
  if (cb == table.end()) {
    r.err = MethodNotFound(h);
    return r;
  }
  r.svcname = svc->second.name;
  r.callb = cb->second;
  // Neither decoding nor the call itself needs the registry, so registration does not wait for
  // them.
  lock.unlock();
  // Params sent to a method that takes none are ignored. In the other direction args stays null,
  // which Exec checks for.
  if (h.params != nullptr && r.callb->num_params() > 0) {
    // The first element of a subscribe call names the subscription, so ["count",20] is decoded
    // from index 1.
    auto args = r.callb->Decode(*h.params, h.is_pubsub ? 1 : 0);
    if (!args) {
      r.err = args.error();
    } else {
      r.args = std::move(*args);
    }
  }
  return r;
}

// Appends exactly one response on each path, without a line feed or separator, which Handle adds.
bool Server::Exec(Request& req, const Context& ctx, Notifier* notifier, std::string& out,
                  std::vector<Activation>& activations) {
  if (req.err) {
    AppendErrorResponse(out, req.id, req.err);
    return false;
  }
  if (req.is_unsubscribe) {
    if (notifier == nullptr) {
      AppendErrorResponse(out, req.id, kCallbackErrorCode, ErrNotificationsUnsupported.text);
    } else if (support::Error err = notifier->Unsubscribe(req.unsubscribe_id)) {
      AppendErrorResponse(out, req.id, kCallbackErrorCode, err.Text());
    } else {
      AppendResponse(out, req.id, "true");
      return true;
    }
    return false;
  }
  // callb is null for failed and unsubscribe requests, so both must have returned by now.
  const Callback& cb = *req.callb;
  if (cb.is_subscribe() && notifier == nullptr) {
    AppendErrorResponse(out, req.id, kCallbackErrorCode, ErrNotificationsUnsupported.text);
    return false;
  }
  // Absent params fail even if each parameter is optional: test_optional without params is an
  // error, while with [] it answers 0.
  if (!cb.is_subscribe() && req.args == nullptr && cb.num_params() > 0) {
    AppendErrorResponse(out, req.id, kInvalidParamsCode,
                        support::GoFormat("%s%s%s expects %d parameters, got %d", req.svcname, "_", cb.name(),
                                          cb.num_params(), 0));
    return false;
  }
  // The result is written in place after the response's head; a failure
  // or a subscription takes the head back out.
  const size_t start = out.size();
  AppendResponseHead(out, req.id);
  const size_t result_start = out.size();
  CallOutcome outcome;
  try {
    outcome = cb.Call(ctx, req.args.get(), out);
  } catch (const std::exception& e) {
    // A failing method must not take the connection or the process with it.
    log::Error("RPC method failed unexpectedly", "method", req.svcname + "_" + cb.name(), "err", e.what());
    // Drops a half-written result along with the head but keeps earlier answers of the same batch.
    // The exception text goes to the log, not to the client.
    out.resize(start);
    AppendErrorResponse(out, req.id, kCallbackErrorCode, "method handler crashed");
    return false;
  }
  if (outcome.err) {
    out.resize(start);
    AppendErrorResponse(out, req.id, outcome.err);
    return false;
  }
  if (outcome.subscription) {
    // Keeps the head, discards anything the call wrote and makes the subscription id the result.
    out.resize(result_start);
    support::AppendJsonString(out, outcome.subscription->id);
    out.push_back('}');
    activations.push_back(Activation{outcome.subscription->id, req.svcname});
    return true;
  }
  if (out.size() == result_start) out.append("null");  // an empty raw result
  out.push_back('}');
  return true;
}

}  // namespace tarncore::rpc
