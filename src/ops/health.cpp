/*
 * Picks the first failing condition as the reason, derives the status code from whether there is
 * one, and writes the figures into a JSON body, with null for those that are not known.
 */
#include "ops/health.h"

#include "support/go_format.h"
#include "support/json_writer.h"

namespace ops {

HealthAnswer EvaluateHealth(const HealthInputs& in) {
  // Before the first block the node's own uptime is held against max_block_age, so one that never
  // gets a block does turn unhealthy.
  const auto age = in.since_block.value_or(in.since_start);
  std::string reason;
  if (!in.db_error.empty()) {
    reason = "database error: " + in.db_error;
  } else if (in.corvane_connections && *in.corvane_connections == 0) {
    reason = "Corvane is not connected";
  } else if (age > in.max_block_age) {
    // Whole seconds, cut down: an age of 2500 ms reads as 2 s.
    reason = support::GoFormat("no block for %d s (at most %d s)", age.count() / 1000, in.max_block_age.count() / 1000);
  }
  HealthAnswer a;
  a.status = reason.empty() ? 200 : 503;
  support::JsonWriter w(a.body);
  w.BeginObject().Key("status").String(reason.empty() ? "ok" : "unhealthy");
  if (!reason.empty()) w.Key("reason").String(reason);
  w.Key("head").Uint(in.head);
  w.Key("lastBlockAgeSeconds");
  if (in.since_block) {
    w.Double(static_cast<double>(in.since_block->count()) / 1000);
  } else {
    w.Null();
  }
  w.Key("corvaneConnected");
  if (in.corvane_connections) {
    w.Bool(*in.corvane_connections > 0);
  } else {
    w.Null();
  }
  w.Key("pending").Uint(in.pending).Key("queued").Uint(in.queued);
  w.EndObject();
  return a;
}

}  // namespace ops
