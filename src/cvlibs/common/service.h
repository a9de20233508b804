// Service and BaseService: the start/stop/reset lifecycle of long-running
// servers.
//
// A concrete service derives from BaseService, gives it a name, and
// overrides the hooks it needs:
//
//   class SocketServer : public cvlibs::common::BaseService {
//    public:
//     SocketServer() : BaseService("OBRIServer") {}
//     support::Error OnStart() override;   // open the listener, start threads
//     void OnStop() override;              // close, join
//   };
//
// States: new → running (Start) → stopped (Stop) → new again (Reset, only
// when OnReset allows it). Start, Stop and IsRunning may be called from any
// thread: each state change is one atomic compare-and-swap.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <variant>

#include "cvlibs/log/logger.h"
#include "support/chan.h"
#include "support/result.h"

namespace cvlibs::common {

class Service {
 public:
  virtual ~Service() = default;
  // true when this call started the service; false (no error) when it was
  // already started or stopped; the OnStart error otherwise.
  virtual support::Result<bool> Start() = 0;
  virtual support::Error OnStart() = 0;
  // true when this call stopped the service.
  virtual bool Stop() = 0;
  virtual void OnStop() = 0;
  virtual support::Result<bool> Reset() = 0;
  virtual support::Error OnReset() = 0;
  virtual bool IsRunning() const = 0;
  virtual std::string String() const = 0;
  virtual void SetLogger(std::shared_ptr<log::Logger> logger) = 0;
};

class BaseService : public Service {
 public:
  explicit BaseService(std::string name);
  BaseService(const BaseService&) = delete;
  BaseService& operator=(const BaseService&) = delete;

  support::Result<bool> Start() override;
  bool Stop() override;
  support::Result<bool> Reset() override;
  bool IsRunning() const override;
  std::string String() const override { return name_; }
  void SetLogger(std::shared_ptr<log::Logger> logger) override;

  // Default hooks: OnStart succeeds, OnStop does nothing, OnReset panics
  // with "The service cannot be reset".
  support::Error OnStart() override { return {}; }
  void OnStop() override {}
  support::Error OnReset() override;

  // Blocks until the service stops.
  void Wait();

 protected:
  std::shared_ptr<log::Logger> logger() const { return std::atomic_load(&logger_); }

 private:
  using QuitChan = support::Chan<std::monostate>;

  const std::string name_;
  std::shared_ptr<log::Logger> logger_;  // accessed atomically
  std::atomic<uint32_t> started_{0};
  std::atomic<uint32_t> stopped_{0};
  std::shared_ptr<QuitChan> quit_;  // accessed atomically; replaced by Reset
};

}  // namespace cvlibs::common
