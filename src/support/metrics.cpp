/*
 * Keeps a process-wide table of named instruments and copies their values out for readers. The
 * registering functions share one helper, which returns a shared instrument while collection is
 * off and otherwise finds or creates the name's entry under the registry's mutex. Callers then
 * update the instrument through the raw pointer without taking that mutex. Snapshot() takes it
 * again to turn the entries into plain Reading values. Enable(true) has to come before
 * registration, because a pointer handed out earlier keeps leading to the shared instrument.
 */
#include "support/metrics.h"

#include <mutex>
#include <numeric>
#include <variant>

namespace support::metrics {
namespace {

using Item = std::variant<std::unique_ptr<Counter>, std::unique_ptr<Meter>, std::unique_ptr<Timer>,
                          std::unique_ptr<Gauge>, std::unique_ptr<Histogram>>;

// A default-made Entry holds a null Counter pointer, the variant's first alternative, so readers
// of item must test the pointer as well as the type.
struct Entry {
  Item item;
  Unit unit = Unit::kNone;
  std::string help;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, Entry> items;
  Counter nop_counter;
  Meter nop_meter;
  Timer nop_timer;
  Gauge nop_gauge;
  // Empty bounds still give one bucket, so Observe() has a valid index to count into.
  Histogram nop_histogram{{}};
};

// Built on first use, so static initialisers elsewhere can register without depending on
// initialisation order.
Registry& Reg() {
  static Registry r;
  return r;
}

std::atomic<bool> enabled{false};

// Lookup and creation happen under one lock, so two threads registering the same name and type get
// the same instrument. make() runs with the lock held and so must not register anything itself.
template <class T, class Make>
T* Register(const std::string& name, T* nop, Unit unit, std::string_view help, Make make) {
  if (!Enabled()) return nop;
  auto& reg = Reg();
  std::lock_guard lock(reg.mu);
  auto& slot = reg.items[name];
  // For a new name, operator[] has just made a null Counter entry; without the *p test the first
  // Counter registration would return null. A repeat keeps the first unit and help.
  if (auto* p = std::get_if<std::unique_ptr<T>>(&slot.item); p != nullptr && *p) return p->get();
  std::unique_ptr<T> item = make();
  T* raw = item.get();
  slot = Entry{std::move(item), unit, std::string(help)};
  return raw;
}

template <class T>
T* Register(const std::string& name, T* nop, Unit unit, std::string_view help) {
  return Register(name, nop, unit, help, [] { return std::make_unique<T>(); });
}

constexpr int64_t kMs = 1'000'000;
// Runs from 1'000'000 / 100 = 10'000 ns to 10'000 ms. The order must ascend, because Observe()
// stops at the first bound not below the value.
constexpr int64_t kDurations[] = {kMs / 100,  kMs / 40,   kMs / 20,   kMs / 10,   kMs / 4,    kMs / 2,    kMs,
                                  5 * kMs / 2, 5 * kMs,    10 * kMs,   25 * kMs,   50 * kMs,   100 * kMs,  250 * kMs,
                                  500 * kMs,  1000 * kMs, 2500 * kMs, 5000 * kMs, 10000 * kMs};
constexpr int64_t kCounts[] = {0, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
constexpr int64_t kGas[] = {21000, 50000, 100000, 250000, 500000, 1000000, 2500000, 5000000, 10000000, 15000000,
                            30000000, 60000000};

}  // namespace

bool Enabled() { return enabled.load(std::memory_order_relaxed); }
void Enable(bool on) { enabled.store(on); }

// Copies the bounds, so the caller's array need not outlive the call. Bounds {10, 100} need three
// counters, the last for values above 100.
Histogram::Histogram(std::span<const int64_t> bounds)
    : bounds_(bounds.begin(), bounds.end()), counts_(new std::atomic<uint64_t>[bounds.size() + 1]) {
  for (size_t i = 0; i <= bounds_.size(); ++i) counts_[i].store(0, std::memory_order_relaxed);
}

// Loads the buckets one by one, so observations made meanwhile may appear in some buckets and not
// in others.
std::vector<uint64_t> Histogram::Counts() const {
  std::vector<uint64_t> out(bounds_.size() + 1);
  for (size_t i = 0; i < out.size(); ++i) out[i] = counts_[i].load(std::memory_order_relaxed);
  return out;
}

std::span<const int64_t> DurationBuckets() { return kDurations; }
std::span<const int64_t> CountBuckets() { return kCounts; }
std::span<const int64_t> GasBuckets() { return kGas; }

Counter* NewRegisteredCounter(const std::string& name, std::string_view help) {
  return Register(name, &Reg().nop_counter, Unit::kNone, help);
}
Meter* NewRegisteredMeter(const std::string& name, Unit unit, std::string_view help) {
  return Register(name, &Reg().nop_meter, unit, help);
}
Timer* NewRegisteredTimer(const std::string& name, std::string_view help) {
  return Register(name, &Reg().nop_timer, Unit::kNanoseconds, help);
}
Gauge* NewRegisteredGauge(const std::string& name, std::string_view help) {
  return Register(name, &Reg().nop_gauge, Unit::kNone, help);
}
Histogram* NewRegisteredHistogram(const std::string& name, std::span<const int64_t> bounds, Unit unit,
                                  std::string_view help) {
  // Capturing bounds by reference works because make runs, if at all, before Register() returns.
  return Register(name, &Reg().nop_histogram, unit, help, [&] { return std::make_unique<Histogram>(bounds); });
}

std::string Labelled(std::string_view name,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> labels) {
  std::string out(name);
  // Doubles as a flag: it turns to ',' once a label is written, so an empty list adds no braces.
  char sep = '{';
  for (const auto& [key, value] : labels) {
    out.push_back(sep);
    sep = ',';
    out.append(key);
    out.append("=\"");
    for (char c : value) {
      if (c == '\\' || c == '"') {
        out.push_back('\\');
        out.push_back(c);
      } else if (c == '\n') {
        out.append("\\n");
      } else {
        out.push_back(c);
      }
    }
    out.push_back('"');
  }
  if (sep == ',') out.push_back('}');
  return out;
}

std::map<std::string, Reading> Snapshot() {
  auto& reg = Reg();
  // Stops entries being added during the walk, but not updates to instruments, so the readings are
  // not from one instant.
  std::lock_guard lock(reg.mu);
  std::map<std::string, Reading> out;
  for (const auto& [name, entry] : reg.items) {
    Reading r;
    r.unit = entry.unit;
    r.help = entry.help;
    if (auto* c = std::get_if<std::unique_ptr<Counter>>(&entry.item); c && *c) {
      r.kind = Reading::Kind::kCounter;
      r.count = (*c)->Count();
    } else if (auto* m = std::get_if<std::unique_ptr<Meter>>(&entry.item); m && *m) {
      r.kind = Reading::Kind::kMeter;
      r.count = (*m)->Events();
      r.total = (*m)->Total();
    } else if (auto* t = std::get_if<std::unique_ptr<Timer>>(&entry.item); t && *t) {
      r.kind = Reading::Kind::kTimer;
      r.count = (*t)->Count();
      r.total = (*t)->Total().count();
    } else if (auto* g = std::get_if<std::unique_ptr<Gauge>>(&entry.item); g && *g) {
      r.kind = Reading::Kind::kGauge;
      r.count = (*g)->Value();
    } else if (auto* h = std::get_if<std::unique_ptr<Histogram>>(&entry.item); h && *h) {
      r.kind = Reading::Kind::kHistogram;
      r.bounds.assign((*h)->Bounds().begin(), (*h)->Bounds().end());
      r.buckets = (*h)->Counts();
      // The count is the buckets' sum, so the overflow bucket's cumulative
      // count always equals it.
      r.count = static_cast<int64_t>(std::accumulate(r.buckets.begin(), r.buckets.end(), uint64_t{0}));
      r.total = (*h)->Sum();
    } else {
      // A null pointer, as left behind when make() throws, gives no reading.
      continue;
    }
    out.emplace(name, std::move(r));
  }
  return out;
}

}  // namespace support::metrics
