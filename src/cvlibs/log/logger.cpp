/*
 * Supplies the logger that drops every record and reports success, so a BaseService can log before
 * SetLogger is called.
 */
#include "cvlibs/log/logger.h"

namespace cvlibs::log {
namespace {

class NopLogger final : public Logger, public std::enable_shared_from_this<NopLogger> {
 public:
  support::Error Debug(std::string_view, KeyVals) override { return {}; }
  support::Error Error(std::string_view, KeyVals) override { return {}; }
  support::Error Info(std::string_view, KeyVals) override { return {}; }
  // shared_from_this needs an object owned by a shared_ptr, which NewNopLogger ensures.
  std::shared_ptr<Logger> With(KeyVals) override { return shared_from_this(); }
};

}  // namespace

std::shared_ptr<Logger> NewNopLogger() { return std::make_shared<NopLogger>(); }

}  // namespace cvlibs::log
