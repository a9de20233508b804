/*
 * Tests whether a path exists and loads JSON files, wrapping syntax and decoding errors with the
 * file name.
 */
#include "tarncore/common/path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/go_format.h"
#include "support/json.h"

namespace tarncore::common {

bool FileExist(const std::string& path) {
  struct stat st;
  // Only ENOENT counts as absent; a path that cannot be examined for another reason, such as
  // denied permission, is reported as existing.
  return !(::stat(path.c_str(), &st) != 0 && errno == ENOENT);
}

support::Error LoadJSON(const std::string& file, const std::function<support::Error(const std::string&)>& decode) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return support::Errorf("open %s: %s", file, std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  auto doc = support::ParseJson(std::string_view(text));
  if (!doc) {
    // The parser reports "json: REASON (offset N)"; the message names the line.
    const std::string msg = doc.error().Text();
    size_t offset = 0;
    const size_t at = msg.rfind("(offset ");
    if (at != std::string::npos) offset = std::strtoull(msg.c_str() + at + 8, nullptr, 10);
    size_t line = 1;
    // Counts the newlines before the offset, bounded by the text's length.
    for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
    return support::Errorf("JSON syntax error at %v:%v: %v", file, line, msg);
  }
  if (auto err = decode(text)) return support::Errorf("JSON unmarshal error in %v: %v", file, err);
  return {};
}

}  // namespace tarncore::common
