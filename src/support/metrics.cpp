/*
 * Keeps named instruments in one process-wide map and hands out raw pointers to them. The mutex
 * guards the map, not the instruments, whose updates are atomic and take no lock. The enabled flag
 * is read at registration, so a caller that registered while collection was off keeps its no-op
 * instrument even if Enable(true) follows.
 */
#include "support/metrics.h"

#include <mutex>
#include <variant>

namespace support::metrics {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::variant<std::unique_ptr<Counter>, std::unique_ptr<Meter>, std::unique_ptr<Timer>>> items;
  Counter nop_counter;
  Meter nop_meter;
  Timer nop_timer;
};

Registry& Reg() {
  // Built on first use, so registering from another file's static initialiser works whatever the
  // initialisation order.
  static Registry r;
  return r;
}

std::atomic<bool> enabled{false};

template <class T>
T* Register(const std::string& name, T* nop) {
  if (!Enabled()) return nop;
  auto& reg = Reg();
  std::lock_guard lock(reg.mu);
  auto& slot = reg.items[name];
  // A new slot holds the variant's first alternative, a null Counter pointer, so the type match
  // alone does not prove that an instrument exists.
  if (auto* p = std::get_if<std::unique_ptr<T>>(&slot); p != nullptr && *p) return p->get();
  auto item = std::make_unique<T>();
  T* raw = item.get();
  slot = std::move(item);
  return raw;
}

}  // namespace

bool Enabled() { return enabled.load(std::memory_order_relaxed); }
void Enable(bool on) { enabled.store(on); }

Counter* NewRegisteredCounter(const std::string& name) { return Register(name, &Reg().nop_counter); }
Meter* NewRegisteredMeter(const std::string& name) { return Register(name, &Reg().nop_meter); }
Timer* NewRegisteredTimer(const std::string& name) { return Register(name, &Reg().nop_timer); }

// Holding the lock keeps the map stable, but updates go on meanwhile, so a meter's events and
// total may come from slightly different moments.
std::map<std::string, Reading> Snapshot() {
  auto& reg = Reg();
  std::lock_guard lock(reg.mu);
  std::map<std::string, Reading> out;
  for (const auto& [name, item] : reg.items) {
    if (auto* c = std::get_if<std::unique_ptr<Counter>>(&item); c && *c) {
      out[name] = {Reading::Kind::kCounter, (*c)->Count(), 0};
    } else if (auto* m = std::get_if<std::unique_ptr<Meter>>(&item); m && *m) {
      out[name] = {Reading::Kind::kMeter, (*m)->Events(), (*m)->Total()};
    } else if (auto* t = std::get_if<std::unique_ptr<Timer>>(&item); t && *t) {
      out[name] = {Reading::Kind::kTimer, (*t)->Count(), (*t)->Total().count()};
    }
  }
  return out;
}

}  // namespace support::metrics
