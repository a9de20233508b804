// File-system helpers.
#pragma once

#include <functional>
#include <string>

#include "support/error.h"

namespace tarncore::common {

// True unless the file system says the path does not exist.
bool FileExist(const std::string& path);

// Reads the whole file, checks that it is JSON and hands the text to
// `decode`. A syntax error reads "JSON syntax error at FILE:LINE: MESSAGE";
// an error of `decode` reads "JSON unmarshal error in FILE: ERROR"; a read
// error is returned as it is.
support::Error LoadJSON(const std::string& file, const std::function<support::Error(const std::string& json)>& decode);

}  // namespace tarncore::common
