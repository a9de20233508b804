/*
 * Each modifier copies the whole Result and changes one field of the copy, so the shared
 * predefined results can be used as starting points.
 */
#include "obri/types/result.h"

#include "support/go_format.h"

namespace obri::types {

Result Result::PrependLog(std::string_view s) const {
  Result r = *this;
  r.Log = std::string(s) + ";" + Log;
  return r;
}

Result Result::AppendLog(std::string_view s) const {
  Result r = *this;
  r.Log = Log + ";" + std::string(s);
  return r;
}

Result Result::SetLog(std::string_view s) const {
  Result r = *this;
  r.Log = std::string(s);
  return r;
}

Result Result::SetData(pellet::data::Bytes data) const {
  Result r = *this;
  r.Data = std::move(data);
  return r;
}

// For the single byte 0xAB, Data's text AB is printed as 4142.
std::string Result::String() const { return support::GoFormat("OBRI{code:%v, data:%X, log:%v}", Code, Data, Log); }

}  // namespace obri::types
