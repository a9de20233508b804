// The registry's readings in the Prometheus text exposition format (0.0.4).
//
// Names become namespace + "_" + the registry name with every character
// outside [a-zA-Z0-9_] made '_', labels kept. Each kind maps to families
// with their unit in the name:
//   counter   -> <name>_total                      counter
//   gauge     -> <name>                            gauge
//   meter     -> <name>_total (events)             counter
//                <name>_bytes_total / _seconds_total (summed sizes,
//                unless the meter has no unit)       counter
//   timer     -> <name>_seconds (_sum, _count)     summary
//   histogram -> <name>[_seconds|_bytes] (_bucket, _sum, _count) histogram
// Families are written in name order, each with its HELP and TYPE lines.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "support/metrics.h"

namespace support::metrics {

// Appends the readings' families to out.
void AppendPrometheusText(std::string& out, const std::map<std::string, Reading>& readings, std::string_view ns);

// The family name for a registry name (without labels): ns + "_" + name,
// sanitised.
std::string PrometheusName(std::string_view ns, std::string_view name);

}  // namespace support::metrics
