/*
 * Matches JSON-RPC answers to waiting callers by numeric id and feeds subscription notifications
 * into channels. One reader thread takes messages from the connection and hands them to Dispatch,
 * which fills the Pending entry that a caller registered before sending, then wakes the waiters.
 * The maps of pending calls and subscriptions and the closed flag are shared under mu_, while
 * sending and channel operations run outside it. When the connection ends, the reader fails the
 * outstanding calls with ErrClientQuit and closes the subscription channels.
 */
#include "tarncore/rpc/client.h"

#include <charconv>

#include "support/go_format.h"
#include "tarncore/log/logger.h"

namespace tarncore::rpc {

namespace {

inline constexpr support::ErrorDef ErrCanceled{"context canceled"};
inline constexpr support::ErrorDef ErrDeadline{"context deadline exceeded"};

// Accepts an id only if the whole number text parses as an unsigned 64-bit integer: 7 gives 7,
// while 7.0, -1 or a quoted "7" gives nothing, and Dispatch then drops the message.
std::optional<uint64_t> ResponseId(const support::JsonValue& msg) {
  const support::JsonValue* id = msg.Find("id");
  if (id == nullptr || !id->is_number()) return std::nullopt;
  uint64_t n = 0;
  const std::string& t = id->text();
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

support::Result<support::RawJson> ReadAnswer(const support::JsonValue& msg) {
  // An error member that is present and not null wins over any result; "error": null counts as
  // success.
  if (const support::JsonValue* err = msg.Find("error"); err != nullptr && !err->is_null()) {
    int code = 0;
    std::string message;
    if (const auto* c = err->Find("code")) (void)support::FromJson(*c, code);
    if (const auto* m = err->Find("message")) (void)support::FromJson(*m, message);
    // An error without a usable message still gets a text, for instance "json-rpc error -32000"
    // for code -32000.
    if (message.empty()) message = support::GoFormat("json-rpc error %d", code);
    const support::JsonValue* data = err->Find("data");
    return support::Fail(NewRpcError(code, std::move(message), data != nullptr ? std::string(data->raw()) : ""));
  }
  const support::JsonValue* result = msg.Find("result");
  if (result == nullptr) return support::Fail(ErrNoResult);
  return support::RawJson{std::string(result->raw())};
}

}  // namespace

Client::Client(std::unique_ptr<ClientConn> conn) : conn_(std::move(conn)) {
  // Started in the body, after all members are initialised, because ReadLoop uses them at once.
  reader_ = std::jthread([this] { ReadLoop(); });
}

Client::~Client() { Close(); }

void Client::Close() {
  conn_->Close();
  // The join relies on the closed connection making Receive return empty, which ends ReadLoop. It
  // is skipped on the reader thread itself, since a thread cannot join itself.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

support::Result<support::RawJson> Client::CallRaw(std::stop_token stop, std::string_view method,
                                                  std::string params_json,
                                                  std::shared_ptr<support::Chan<support::RawJson>> sub_channel) {
  const uint64_t id = next_id_.fetch_add(1);
  auto pending = std::make_shared<Pending>();
  pending->sub_channel = std::move(sub_channel);
  {
    std::lock_guard lock(mu_);
    // Checked under the same lock in which ReadLoop sets closed_ and drains pending_, so no entry
    // can slip in after the drain and wait for an answer that will not come.
    if (closed_) return support::Fail(ErrClientQuit);
    // Registered before the send, because the answer may be read before Send returns.
    pending_[id] = pending;
  }
  std::string msg;
  support::JsonWriter w(msg);
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Uint(id).Key("method").String(method);
  w.Key("params").Raw(params_json).EndObject();
  if (support::Error err = conn_->Send(std::move(msg))) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
    return support::Fail(err);
  }
  std::unique_lock lock(mu_);
  cv_.wait(lock, stop, [&] { return pending->answer.has_value(); });
  // Tests the answer, not the stop token, so an answer that arrived together with the stop request
  // is still returned. Otherwise the entry is erased and Dispatch ignores a late answer.
  if (!pending->answer) {
    pending_.erase(id);
    return support::Fail(ErrCanceled);
  }
  return std::move(*pending->answer);
}

// Sends all elements as one JSON array with an id each. The returned error covers only a closed
// client or a failed send; the outcome of each call goes into its element's result or error.
support::Error Client::BatchCall(std::vector<BatchElem>& batch) {
  std::vector<std::pair<uint64_t, std::shared_ptr<Pending>>> waits;
  std::string msg;
  support::JsonWriter w(msg);
  w.BeginArray();
  {
    std::lock_guard lock(mu_);
    if (closed_) return ErrClientQuit;
    for (const auto& elem : batch) {
      const uint64_t id = next_id_.fetch_add(1);
      auto p = std::make_shared<Pending>();
      pending_[id] = p;
      waits.emplace_back(id, p);
      w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Uint(id).Key("method").String(elem.method);
      w.Key("params").Raw(elem.args).EndObject();
    }
  }
  w.EndArray();
  if (support::Error err = conn_->Send(std::move(msg))) {
    std::lock_guard lock(mu_);
    for (auto& [id, p] : waits) pending_.erase(id);
    return err;
  }
  std::unique_lock lock(mu_);
  // Answers may arrive in any order: one that came early stays in its Pending, which waits keeps
  // alive after Dispatch has erased the map entry. There is no stop token here, so the wait ends
  // by an answer or by the reader's shutdown.
  for (size_t i = 0; i < batch.size(); ++i) {
    auto& p = waits[i].second;
    cv_.wait(lock, [&] { return p->answer.has_value(); });
    if (*p->answer) {
      batch[i].result = std::move(**p->answer);
    } else {
      batch[i].error = p->answer->error();
    }
  }
  return {};
}

support::Result<std::unique_ptr<ClientSubscription>> Client::SubscribeRaw(
    std::string_view ns, std::shared_ptr<support::Chan<support::RawJson>> ch, std::string params_json) {
  std::string method(ns);
  method.append("_subscribe");
  // Passing the channel along lets Dispatch register it under the id in the answer; the id is
  // decoded again below only for the handle.
  auto raw = CallRaw(std::stop_token(), method, std::move(params_json), ch);
  if (!raw) return support::Fail(raw.error());
  auto id = support::DecodeJson<std::string>(raw->text);
  if (!id) return support::Fail(id.error());
  return std::make_unique<ClientSubscription>(*this, std::string(ns), *id);
}

support::Result<std::map<std::string, std::string>> Client::SupportedModules() {
  // Declared before the timer, so it outlives the thread that refers to it.
  std::stop_source timeout;
  std::jthread timer([&timeout](std::stop_token self) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is constantly false, so the wait ends only after ten seconds or when the timer
    // itself is stopped; the second test tells the two apart.
    if (!cv.wait_for(lock, self, std::chrono::seconds(10), [] { return false; }) && !self.stop_requested()) {
      timeout.request_stop();
    }
  });
  std::map<std::string, std::string> modules;
  support::Error err = CallContext(timeout.get_token(), &modules, "rpc_modules");
  timer.request_stop();
  // The timer is the only source of cancellation for this call, so a canceled call means that the
  // time ran out.
  if (err == ErrCanceled) return support::Fail(ErrDeadline);
  if (err) return support::Fail(err);
  return modules;
}

void Client::EndSubscription(const ID& id) {
  std::shared_ptr<support::Chan<support::RawJson>> ch;
  {
    std::lock_guard lock(mu_);
    auto it = subs_.find(id);
    // Whoever removes the entry closes the channel; a second call for the same id finds nothing
    // and returns.
    if (it == subs_.end()) return;
    ch = std::move(it->second);
    subs_.erase(it);
  }
  ch->Close();
}

support::Error ClientSubscription::Unsubscribe() {
  // Ends the local side first, so the channel is closed even if the remote call fails, and
  // notifications still under way are dropped.
  client_.EndSubscription(id_);
  std::string params;
  support::JsonWriter w(params);
  w.BeginArray().String(id_).EndArray();
  auto raw = client_.CallRaw(std::stop_token(), ns_ + "_unsubscribe", std::move(params), nullptr);
  return raw ? support::Error() : raw.error();
}

void Client::ReadLoop() {
  while (auto text = conn_->Receive()) {
    auto doc = support::ParseJson(*text);
    if (!doc) {
      log::Debug("Dropping malformed RPC message", "err", doc.error());
      continue;
    }
    if (doc->is_array()) {
      for (const auto& item : doc->items()) Dispatch(item);
    } else {
      Dispatch(*doc);
    }
  }
  std::map<ID, std::shared_ptr<support::Chan<support::RawJson>>> subs;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Callers hold their own reference to the Pending, so they can read this answer after the map
    // is cleared.
    for (auto& [id, p] : pending_) p->answer.emplace(support::Fail(ErrClientQuit));
    pending_.clear();
    subs.swap(subs_);
  }
  cv_.notify_all();
  for (auto& [id, ch] : subs) ch->Close();
}

void Client::Dispatch(const support::JsonValue& msg) {
  if (!msg.is_object()) return;
  if (const support::JsonValue* method = msg.Find("method"); method != nullptr && method->is_string()) {
    // A notification: {"method":"<ns>_subscription","params":{"subscription":ID,"result":...}}
    const support::JsonValue* params = msg.Find("params");
    if (params == nullptr || !params->is_object()) return;
    const support::JsonValue* sub = params->Find("subscription");
    const support::JsonValue* result = params->Find("result");
    if (sub == nullptr || !sub->is_string()) return;
    std::shared_ptr<support::Chan<support::RawJson>> ch;
    {
      std::lock_guard lock(mu_);
      auto it = subs_.find(sub->text());
      if (it == subs_.end()) return;
      // Copies the shared pointer so that the channel stays alive if the subscription is ended
      // once the lock is released.
      ch = it->second;
    }
    support::RawJson value{result ? std::string(result->raw()) : std::string("null")};
    // Does not wait for room: this thread also delivers the answers to calls, so one slow
    // subscriber would hold up every caller.
    if (!ch->TrySend(std::move(value))) {
      log::Warn("Subscription channel full, ending subscription", "id", sub->text());
      EndSubscription(sub->text());
    }
    return;
  }
  auto id = ResponseId(msg);
  if (!id) return;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(*id);
    // An unknown id belongs to a call that was canceled, failed to send or was already answered.
    if (it == pending_.end()) return;
    auto pending = std::move(it->second);
    pending_.erase(it);
    auto answer = ReadAnswer(msg);
    // Register a new subscription before its caller wakes up, so that a
    // notification read right after the answer finds it.
    if (answer && pending->sub_channel) {
      if (auto sub_id = support::DecodeJson<std::string>(answer->text)) subs_[*sub_id] = pending->sub_channel;
    }
    pending->answer.emplace(std::move(answer));
  }
  cv_.notify_all();
}

}  // namespace tarncore::rpc
