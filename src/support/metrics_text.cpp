/*
 * Turns a map of readings into exposition text in two passes. The first splits each registry name
 * into base and labels, derives the exposed family name from the kind and unit, and groups the
 * readings by that name. The second walks the families in order, writing one HELP and TYPE header
 * and then the members' sample lines. Grouping has to finish before writing starts, because
 * labelled readings of one family need not be neighbours in the input. The groups hold pointers
 * and views into the caller's map, which must stay unchanged during the call.
 */
#include "support/metrics_text.h"

#include <charconv>
#include <vector>

namespace support::metrics {
namespace {

// One sample group of a family: a reading, its labels, and which of the
// reading's families this is (a meter has two).
struct Member {
  const Reading* reading;
  std::string_view labels;  // "" or "{...}"
  bool meter_total;         // the meter's summed sizes, not its events
};

// type and help come from the first member to join; later members add only their samples.
struct Family {
  std::string_view type;
  std::string help;
  std::vector<Member> members;
};

std::string_view TypeName(Reading::Kind kind) {
  switch (kind) {
    case Reading::Kind::kCounter:
    case Reading::Kind::kMeter: return "counter";
    case Reading::Kind::kGauge: return "gauge";
    case Reading::Kind::kTimer: return "summary";
    case Reading::Kind::kHistogram: return "histogram";
  }
  // Reached only for a value outside the enumeration, as the switch covers every kind.
  return "untyped";
}

// Leaves a name that already ends in the suffix alone, so "x_total" does not become
// "x_total_total".
std::string WithSuffix(std::string name, std::string_view suffix) {
  if (!name.ends_with(suffix)) name.append(suffix);
  return name;
}

void AppendInt(std::string& out, int64_t v) {
  // The longest int64_t takes 20 characters with its sign. to_chars writes no terminator, so the
  // length comes from the end pointer.
  char buf[24];
  const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

// Nanoseconds as decimal seconds, exactly, without trailing zeros.
void AppendSeconds(std::string& out, int64_t ns) {
  // The sign is written apart because the whole part alone can lose it: -500'000'000 ns has whole
  // part 0 but must read -0.5.
  if (ns < 0) {
    out.push_back('-');
    ns = -ns;
  }
  AppendInt(out, ns / 1'000'000'000);
  int64_t frac = ns % 1'000'000'000;
  if (frac == 0) return;
  int digits = 9;
  // Ends because frac is not zero here. digits keeps count of the decimal places left.
  while (frac % 10 == 0) {
    frac /= 10;
    --digits;
  }
  char buf[10];
  const char* end = std::to_chars(buf, buf + sizeof buf, frac).ptr;
  out.push_back('.');
  // Restores the leading zeros that the integer form drops. For 50 ns, frac is 5 and digits is 8,
  // so 8 - 1 = 7 zeros precede the 5.
  out.append(static_cast<size_t>(digits - (end - buf)), '0');
  out.append(buf, static_cast<size_t>(end - buf));
}

void AppendValue(std::string& out, int64_t v, Unit unit) {
  if (unit == Unit::kNanoseconds) {
    AppendSeconds(out, v);
  } else {
    AppendInt(out, v);
  }
}

// name + labels (with one more label inserted when extra is given) + ' '.
void AppendSeries(std::string& out, std::string_view name, std::string_view suffix, std::string_view labels,
                  std::string_view extra = {}) {
  out.append(name).append(suffix);
  if (!extra.empty()) {
    if (labels.empty()) {
      out.push_back('{');
    } else {
      // Drops the closing brace so the extra label can join the set: {method="eth_call"} with
      // le="0.1" becomes {method="eth_call",le="0.1"}.
      out.append(labels.substr(0, labels.size() - 1));
      out.push_back(',');
    }
    out.append(extra);
    out.push_back('}');
  } else {
    out.append(labels);
  }
  out.push_back(' ');
}

// Double quotes pass through unchanged, since help text is not quoted as label values are.
void AppendEscapedHelp(std::string& out, std::string_view help) {
  for (char c : help) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
}

// Branches that write several lines end all but their last themselves; the line feed after the
// switch ends that one.
void AppendMember(std::string& out, std::string_view name, const Member& m) {
  const Reading& r = *m.reading;
  switch (r.kind) {
    case Reading::Kind::kCounter:
    case Reading::Kind::kGauge:
      AppendSeries(out, name, "", m.labels);
      AppendInt(out, r.count);
      break;
    case Reading::Kind::kMeter:
      AppendSeries(out, name, "", m.labels);
      if (m.meter_total) {
        AppendValue(out, r.total, r.unit);
      } else {
        // Events are a plain number even when the meter's unit is nanoseconds.
        AppendInt(out, r.count);
      }
      break;
    case Reading::Kind::kTimer:
      AppendSeries(out, name, "_sum", m.labels);
      AppendSeconds(out, r.total);
      out.push_back('\n');
      AppendSeries(out, name, "_count", m.labels);
      AppendInt(out, r.count);
      break;
    case Reading::Kind::kHistogram: {
      uint64_t cumulative = 0;
      std::string le;
      for (size_t i = 0; i < r.buckets.size(); ++i) {
        // Stored buckets count only their own range, while an le series counts everything up to
        // its bound, hence the running sum.
        cumulative += r.buckets[i];
        le.assign("le=\"");
        // The bucket past the last bound is the overflow one. Bounds go through the same unit
        // conversion as the sum, so 100'000'000 ns reads 0.1.
        if (i < r.bounds.size()) {
          AppendValue(le, r.bounds[i], r.unit);
        } else {
          le.append("+Inf");
        }
        le.push_back('"');
        AppendSeries(out, name, "_bucket", m.labels, le);
        AppendInt(out, static_cast<int64_t>(cumulative));
        out.push_back('\n');
      }
      AppendSeries(out, name, "_sum", m.labels);
      AppendValue(out, r.total, r.unit);
      out.push_back('\n');
      AppendSeries(out, name, "_count", m.labels);
      // Uses the running sum rather than r.count, so _count agrees with the +Inf bucket.
      AppendInt(out, static_cast<int64_t>(cumulative));
      break;
    }
  }
  out.push_back('\n');
}

}  // namespace

std::string PrometheusName(std::string_view ns, std::string_view name) {
  std::string out(ns);
  out.push_back('_');
  for (char c : name) {
    // Explicit ranges keep the result independent of the locale. Each byte of a multi-byte
    // character becomes its own '_'.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out.push_back(ok ? c : '_');
  }
  return out;
}

void AppendPrometheusText(std::string& out, const std::map<std::string, Reading>& readings, std::string_view ns) {
  // Families by exposed name: labelled instruments of one family, and a
  // meter's two, are written together under one HELP and TYPE.
  std::map<std::string, Family> families;
  // Adds a member to the family of that name, creating it if needed. An empty member list marks a
  // new family, whose type and help are then set; what is appended to either form of help.
  const auto join = [&](std::string name, std::string_view type, const Reading& r, std::string_view base,
                        Member member, std::string_view what = {}) {
    Family& f = families[std::move(name)];
    if (f.members.empty()) {
      f.type = type;
      f.help = r.help.empty() ? "Instrument " + std::string(base) + "." : r.help;
      f.help.append(what);
    }
    f.members.push_back(member);
  };
  // Bound by reference on purpose: the members keep &r and views into full, which must point into
  // the map and not at loop copies.
  for (const auto& [full, r] : readings) {
    const size_t brace = full.find('{');
    // With no brace, find gives npos and substr takes the whole name.
    const std::string_view base = std::string_view(full).substr(0, brace);
    const std::string_view labels = brace == std::string::npos ? std::string_view() : std::string_view(full).substr(brace);
    std::string name = PrometheusName(ns, base);
    switch (r.kind) {
      case Reading::Kind::kCounter:
        join(WithSuffix(std::move(name), "_total"), "counter", r, base, {&r, labels, false});
        break;
      case Reading::Kind::kGauge:
        join(std::move(name), "gauge", r, base, {&r, labels, false});
        break;
      case Reading::Kind::kMeter:
        // Marks of one each (a meter without a unit): the events say it all.
        if (r.unit != Unit::kNone) {
          // Must come before the next join, which moves name away; here name + suffix makes a new
          // string.
          join(name + (r.unit == Unit::kNanoseconds ? "_seconds_total" : "_bytes_total"), "counter", r, base,
               {&r, labels, true}, r.unit == Unit::kNanoseconds ? " Seconds in all." : " Bytes in all.");
          join(WithSuffix(std::move(name), "_total"), "counter", r, base, {&r, labels, false}, " Events.");
        } else {
          join(WithSuffix(std::move(name), "_total"), "counter", r, base, {&r, labels, false});
        }
        break;
      case Reading::Kind::kTimer:
        join(WithSuffix(std::move(name), "_seconds"), TypeName(r.kind), r, base, {&r, labels, false});
        break;
      case Reading::Kind::kHistogram: {
        // Only the chosen arm of the conditional runs, so name is moved once.
        std::string n = r.unit == Unit::kNanoseconds ? WithSuffix(std::move(name), "_seconds")
                        : r.unit == Unit::kBytes     ? WithSuffix(std::move(name), "_bytes")
                                                     : std::move(name);
        join(std::move(n), TypeName(r.kind), r, base, {&r, labels, false});
        break;
      }
    }
  }
  for (const auto& [name, f] : families) {
    out.append("# HELP ").append(name).push_back(' ');
    AppendEscapedHelp(out, f.help);
    out.append("\n# TYPE ").append(name).push_back(' ');
    out.append(f.type).push_back('\n');
    for (const Member& m : f.members) AppendMember(out, name, m);
  }
}

}  // namespace support::metrics
