#include "tarncore/common/path.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/go_format.h"

namespace tarncore::common {

bool FileExist(const std::string& path) {
  struct stat st;
  return !(::stat(path.c_str(), &st) != 0 && errno == ENOENT);
}

support::Error LoadJSON(const std::string& file, const std::function<support::Error(const std::string&)>& decode) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return support::Errorf("open %s: %s", file, std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.c_str(), text.size());
  if (doc.HasParseError()) {
    const size_t offset = doc.GetErrorOffset();
    size_t line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
    return support::Errorf("JSON syntax error at %v:%v: %v", file, line, rapidjson::GetParseError_En(doc.GetParseError()));
  }
  if (auto err = decode(text)) return support::Errorf("JSON unmarshal error in %v: %v", file, err);
  return {};
}

}  // namespace tarncore::common
