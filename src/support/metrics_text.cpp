#include "support/metrics_text.h"

#include <fmt/format.h>

#include <vector>

namespace support::metrics {
namespace {

struct Family {
  std::string_view type;
  std::string help;
  std::string samples;
};

std::string_view TypeName(Reading::Kind kind) {
  switch (kind) {
    case Reading::Kind::kCounter:
    case Reading::Kind::kMeter: return "counter";
    case Reading::Kind::kGauge: return "gauge";
    case Reading::Kind::kTimer: return "summary";
    case Reading::Kind::kHistogram: return "histogram";
  }
  return "untyped";
}

std::string WithSuffix(std::string name, std::string_view suffix) {
  if (!name.ends_with(suffix)) name.append(suffix);
  return name;
}

// labels is "" or "{...}"; extra is one more label ("le=\"0.5\"").
void AppendSample(std::string& out, std::string_view name, std::string_view labels, std::string_view extra,
                  std::string_view value) {
  out.append(name);
  if (!extra.empty()) {
    if (labels.empty()) {
      out.push_back('{');
    } else {
      out.append(labels.substr(0, labels.size() - 1));
      out.push_back(',');
    }
    out.append(extra);
    out.push_back('}');
  } else {
    out.append(labels);
  }
  out.push_back(' ');
  out.append(value);
  out.push_back('\n');
}

std::string Number(int64_t v) { return fmt::format("{}", v); }
std::string Seconds(int64_t ns) { return fmt::format("{}", static_cast<double>(ns) / 1e9); }
std::string InUnit(int64_t v, Unit unit) { return unit == Unit::kNanoseconds ? Seconds(v) : Number(v); }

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

}  // namespace

std::string PrometheusName(std::string_view ns, std::string_view name) {
  std::string out(ns);
  out.push_back('_');
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out.push_back(ok ? c : '_');
  }
  return out;
}

void AppendPrometheusText(std::string& out, const std::map<std::string, Reading>& readings, std::string_view ns) {
  std::map<std::string, Family> families;
  auto family = [&](const std::string& fname, const Reading& r, std::string_view kind, std::string_view what) -> Family& {
    Family& f = families[fname];
    if (f.help.empty()) {
      f.type = kind;
      f.help = r.help.empty() ? std::string(what) : r.help;
    }
    return f;
  };
  for (const auto& [full, r] : readings) {
    const size_t brace = full.find('{');
    const std::string_view base = std::string_view(full).substr(0, brace);
    const std::string_view labels = brace == std::string::npos ? std::string_view() : std::string_view(full).substr(brace);
    const std::string name = PrometheusName(ns, base);
    const std::string what = fmt::format("Instrument {}.", base);
    switch (r.kind) {
      case Reading::Kind::kCounter: {
        const std::string n = WithSuffix(name, "_total");
        AppendSample(family(n, r, TypeName(r.kind), what).samples, n, labels, {}, Number(r.count));
        break;
      }
      case Reading::Kind::kGauge:
        AppendSample(family(name, r, TypeName(r.kind), what).samples, name, labels, {}, Number(r.count));
        break;
      case Reading::Kind::kMeter: {
        const std::string events = WithSuffix(name, "_total");
        AppendSample(family(events, r, "counter", what).samples, events, labels, {}, Number(r.count));
        if (r.unit == Unit::kNone) break;  // marks of one each: the events say it all
        const std::string total = name + (r.unit == Unit::kNanoseconds ? "_seconds_total" : "_bytes_total");
        AppendSample(family(total, r, "counter", what).samples, total, labels, {}, InUnit(r.total, r.unit));
        break;
      }
      case Reading::Kind::kTimer: {
        const std::string n = WithSuffix(name, "_seconds");
        Family& f = family(n, r, TypeName(r.kind), what);
        AppendSample(f.samples, n + "_sum", labels, {}, Seconds(r.total));
        AppendSample(f.samples, n + "_count", labels, {}, Number(r.count));
        break;
      }
      case Reading::Kind::kHistogram: {
        const std::string n = r.unit == Unit::kNanoseconds ? WithSuffix(name, "_seconds")
                              : r.unit == Unit::kBytes     ? WithSuffix(name, "_bytes")
                                                           : name;
        Family& f = family(n, r, TypeName(r.kind), what);
        uint64_t cumulative = 0;
        const std::string bucket = n + "_bucket";
        for (size_t i = 0; i < r.buckets.size(); ++i) {
          cumulative += r.buckets[i];
          const std::string le =
              i < r.bounds.size() ? fmt::format("le=\"{}\"", InUnit(r.bounds[i], r.unit)) : "le=\"+Inf\"";
          AppendSample(f.samples, bucket, labels, le, Number(static_cast<int64_t>(cumulative)));
        }
        AppendSample(f.samples, n + "_sum", labels, {}, InUnit(r.total, r.unit));
        AppendSample(f.samples, n + "_count", labels, {}, Number(static_cast<int64_t>(cumulative)));
        break;
      }
    }
  }
  for (const auto& [name, f] : families) {
    out.append("# HELP ").append(name).push_back(' ');
    AppendEscapedHelp(out, f.help);
    out.append("\n# TYPE ").append(name).push_back(' ');
    out.append(f.type).push_back('\n');
    out.append(f.samples);
  }
}

}  // namespace support::metrics
