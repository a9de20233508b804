/*
 * Derives names, paths, endpoints and the node key from the configured fields. The instance name
 * is the base: it falls back to the executable's name and, joined to the data directory, gives the
 * instance directory in which resource paths are resolved. Without a data directory those paths
 * are empty, and callers treat that as a sign to keep nothing on disk. Only NodeKey writes files;
 * the other functions compute their results from the fields, the environment and the file system.
 */
#include "tarncore/node/config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/hex.h"
#include "support/panic.h"
#include "tarncore/accounts/keystore/file_io.h"
#include "tarncore/log/logger.h"
#include "tarncore/node/dir_lock.h"

namespace tarncore::node {

namespace fs = std::filesystem;

namespace {

// Top-level resources of data directories written before instance
// directories existed.
bool isOldTarnResource(const std::string& path) {
  return path == "chaindata" || path == "nodes" || path == "nodekey" || path == "static-nodes.json" ||
         path == "trusted-nodes.json";
}

// Follows the Linux link to the running program. When the link cannot be read the result is empty,
// which name() turns into a panic.
std::string ExecutableName() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string name = ec ? std::string() : exe.filename().string();
  // The length test keeps a file named just ".exe" from becoming an empty name.
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

const char* PlatformTag() {
#if defined(__x86_64__)
  return "linux-amd64";
#elif defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux";
#endif
}

std::string CompilerTag() {
  return "gcc" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
}

}  // namespace

Config DefaultConfig() {
  Config c;
  c.DataDir = DefaultDataDir();
  return c;
}

std::string HomeDir() {
  // A HOME that is set but empty counts as unset, so the password database is asked next.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

std::string DefaultDataDir() {
  std::string home = HomeDir();
  if (home.empty()) return {};
  return (fs::path(home) / ".ethereum").string();
}

std::string Config::name() const {
  if (!Name.empty()) return Name;
  std::string progname = ExecutableName();
  if (progname.empty()) support::Panic("empty executable name, set Config.Name");
  return progname;
}

std::string Config::NodeName() const {
  std::string name = this->name();
  // Only the displayed name changes; directories keep the lower-case name from name(). With
  // Version "1.2.0" the result starts "Tarn/v1.2.0/".
  if (name == "tarn" || name == "tarn-testnet") name = "Tarn";
  if (!UserIdent.empty()) name += "/" + UserIdent;
  if (!Version.empty()) name += "/v" + Version;
  name += "/";
  name += PlatformTag();
  name += "/" + CompilerTag();
  return name;
}

std::string Config::instanceDir() const {
  if (DataDir.empty()) return {};
  return (fs::path(DataDir) / name()).string();
}

std::string Config::resolvePath(const std::string& path) const {
  if (fs::path(path).is_absolute()) return path;
  if (DataDir.empty()) return {};
  // name() can also be "tarn" because of the executable's name. The test of Name limits the old
  // locations to instances that were given that name explicitly.
  if (name() == "tarn" && isOldTarnResource(path) && Name == "tarn") {
    fs::path oldpath = fs::path(DataDir) / path;
    std::error_code ec;
    // With the error code an unreadable location counts as absent instead of throwing, and the
    // instance directory is used.
    if (fs::exists(oldpath, ec)) return oldpath.string();
  }
  return (fs::path(instanceDir()) / path).string();
}

std::string Config::IPCEndpoint() const {
  if (IPCPath.empty()) return {};
  // A path equal to its own last component has no directory part: "tarn.ipc" is placed in the data
  // directory itself, not the instance directory, while "./tarn.ipc" is returned unchanged.
  if (fs::path(IPCPath).filename() == fs::path(IPCPath)) {
    const fs::path dir = DataDir.empty() ? fs::temp_directory_path() : fs::path(DataDir);
    return (dir / IPCPath).string();
  }
  return IPCPath;
}

std::string Config::HTTPEndpoint() const {
  if (HTTPHost.empty()) return {};
  return HTTPHost + ":" + std::to_string(HTTPPort);
}

std::string Config::WSEndpoint() const {
  if (WSHost.empty()) return {};
  return WSHost + ":" + std::to_string(WSPort);
}

crypto::PrivateKey Config::NodeKey() const {
  // A configured key takes precedence, and the disk is not touched.
  if (P2P.PrivateKey) return *P2P.PrivateKey;
  // The generated key is not kept in the configuration, so each call that gets here returns a
  // different one. A caller that needs a stable identity must hold on to the result.
  if (DataDir.empty()) {
    auto key = crypto::GenerateKey();
    // Crit does not return, so the dereference below is reached only with a valid key.
    if (!key) log::Crit(support::GoFormat("Failed to generate ephemeral node key: %v", key.error()));
    return *key;
  }
  const std::string keyfile = resolvePath(datadirPrivateKey);
  if (auto key = crypto::LoadECDSA(keyfile)) return *key;
  auto key = crypto::GenerateKey();
  if (!key) log::Crit(support::GoFormat("Failed to generate node key: %v", key.error()));
  // The key is stored as hex text, written atomically with owner-only access.
  std::vector<uint8_t> d = crypto::FromECDSA(*key);
  std::string text = support::HexEncode(d);
  std::fill(d.begin(), d.end(), 0);
  // The directory must exist before the key file can be written into it, so the write is tried
  // only when this succeeds. Mode 0700 keeps other users out of a newly made directory.
  support::Error err = MkdirAll(instanceDir(), 0700);
  if (!err) err = accounts::keystore::WriteKeyFile(keyfile, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  std::fill(text.begin(), text.end(), '\0');
  // A failed write does not stop the node, but the next start will not find this key and will
  // generate another.
  if (err) log::Error(support::GoFormat("Failed to persist node key: %v", err));
  return *key;
}

}  // namespace tarncore::node
