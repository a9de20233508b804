/*
 * Resolves an account from text and loads passwords from a file. MakeAddress takes an address or
 * an index into the key store's current account list; MakePasswordList reads the whole file first
 * and then splits it into one password per line. Failures come back as formatted errors, with no
 * partial result.
 */
#include "tarncore/cmd/utils/accounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "support/go_format.h"
#include "tarncore/accounts/keystore/keystore.h"
#include "tarncore/common/types.h"

namespace tarncore::cmd::utils {

support::Result<accounts::Account> MakeAddress(accounts::keystore::KeyStore& ks, std::string_view account) {
  // An address is returned without asking the key store whether it holds it. A text of 40 decimal
  // digits counts as an address, not as an index.
  if ((account.size() == 42 && account.starts_with("0x")) || account.size() == 40) {
    return accounts::Account{.Address = common::HexToAddress(account), .URL = {}};
  }
  size_t index = 0;
  const auto [end, ec] = std::from_chars(account.data(), account.data() + account.size(), index);
  // The end check refuses trailing characters, as in 12x, and ec covers a number too large for
  // size_t.
  if (account.empty() || ec != std::errc() || end != account.data() + account.size()) {
    return support::Fail(support::Errorf("invalid account address or index %q", account));
  }
  const std::vector<accounts::Account> accs = ks.Accounts();
  // Indexes start at 0, so three accounts allow 0 to 2.
  if (index >= accs.size()) {
    return support::Fail(support::Errorf("index %d higher than number of accounts %d", index, accs.size()));
  }
  return accs[index];
}

namespace {

support::Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::Fail(support::Errorf("open %s: %s", path, std::strerror(errno)));
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return support::Fail(support::Errorf("read %s: %s", path, std::strerror(err)));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

support::Result<std::vector<std::string>> MakePasswordList(const std::string& path) {
  if (path.empty()) return std::vector<std::string>{};
  auto text = ReadFile(path);
  if (!text) return support::Fail(support::Errorf("Failed to read password file: %v", text.error()));
  std::vector<std::string> lines;
  std::string_view rest = *text;
  for (;;) {
    const size_t nl = rest.find('\n');
    // On the last line nl is npos, and substr then takes all that remains.
    std::string_view line = rest.substr(0, nl);
    while (line.ends_with('\r')) line.remove_suffix(1);
    // A file that ends in a newline yields an empty last entry, and an empty file yields one empty
    // password.
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace tarncore::cmd::utils
