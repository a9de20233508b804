// The node container's error values.
#pragma once

#include <map>
#include <string>

#include "support/error.h"

namespace tarncore::node {

inline constexpr support::ErrorDef ErrDatadirUsed{"datadir already used"};
inline constexpr support::ErrorDef ErrNodeStopped{"node not started"};
inline constexpr support::ErrorDef ErrNodeRunning{"node already running"};
inline constexpr support::ErrorDef ErrServiceUnknown{"unknown service"};

// "duplicate service: %v" with the service's type name ("*eth.Ethereum").
support::Error DuplicateServiceError(const std::string& kind);

// Some services failed to stop: "server: %v, services: %v", the second part
// the map of service type to its error as "map[type:error ...]".
class StopError final : public support::ErrorDetail {
 public:
  StopError(support::Error server, std::map<std::string, support::Error> services)
      : Server(std::move(server)), Services(std::move(services)) {}
  std::string Text() const override;

  support::Error Server;
  std::map<std::string, support::Error> Services;
};

}  // namespace tarncore::node
