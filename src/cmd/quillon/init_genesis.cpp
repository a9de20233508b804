/*
 * Turns a genesis JSON file into a stored genesis block and reports its hash. InitCommand takes
 * the arguments and the data directory from the context and leaves the work to InitGenesis, which
 * reads and parses the file before it touches the data directory. A missing or malformed file
 * therefore creates no directories and no database. The database handle lives within one call, so
 * nothing is shared between calls.
 */
#include "cmd/quillon/init_genesis.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/go_format.h"
#include "tarncore/core/genesis.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/log/logger.h"

namespace cmd::quillon {

namespace {

// The whole file; the open failure and the read failure are told apart
// because they are reported differently.
struct FileText {
  // May hold only the first part of the file when read_err is set, so check the errors before
  // using it.
  std::string text;
  support::Error open_err;
  support::Error read_err;
};

FileText ReadWholeFile(const std::string& path) {
  FileText out;
  // Opening a directory read-only succeeds on Linux; the failure comes from the first read, so a
  // directory is reported through read_err.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.open_err = support::Errorf("open %s: %s", path, std::strerror(errno));
    return out;
  }
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means end of file. An empty file thus gives empty text and no error, and is left for
    // the JSON parser to judge.
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived; trying again loses nothing.
      if (errno == EINTR) continue;
      // The message is built before close, which could change errno.
      out.read_err = support::Errorf("read %s: %s", path, std::strerror(errno));
      break;
    }
    // Appends just the n bytes received, since a read may return less than the buffer holds.
    out.text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string ChainDataDir(const std::string& datadir) {
  // For the data directory /d this gives /d/quillon/chaindata.
  return (std::filesystem::path(datadir) / "quillon" / "chaindata").string();
}

support::Result<tarncore::common::Hash> InitGenesis(const std::vector<std::string>& args,
                                                    const std::string& datadir) {
  if (args.empty() || args[0].empty()) return support::Fail(support::Errorf("must supply path to genesis JSON file"));
  const FileText file = ReadWholeFile(args[0]);
  if (file.open_err) return support::Fail(support::Errorf("Failed to read genesis file: %v", file.open_err));
  if (file.read_err) return support::Fail(support::Errorf("invalid genesis file: %v", file.read_err));
  auto genesis = tarncore::core::Genesis::UnmarshalJSON(file.text);
  if (!genesis) return support::Fail(support::Errorf("invalid genesis file: %v", genesis.error()));

  // Tested after the file, so when both are wrong the file's error is the one reported.
  if (datadir.empty()) {
    return support::Fail(
        support::Errorf("Cannot determine default data directory, please set manually (--datadir)"));
  }
  const std::string path = ChainDataDir(datadir);
  // The store creates its own directory but not the ones above it.
  std::error_code ec;
  // For /d/quillon/chaindata this creates /d and /d/quillon as needed. Directories that already
  // exist are no error, which lets the command be repeated.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return support::Fail(support::Errorf("could not open database: mkdir %s: %s", path, ec.message()));
  // Cache and handles 0: the store's minimums apply.
  auto db = tarncore::ethdb::LDBDatabase::Open(path, 0, 0);
  if (!db) return support::Fail(support::Errorf("could not open database: %v", db.error()));

  // The result is kept in a local so that the database is closed on success and failure alike
  // before the error is looked at.
  tarncore::core::GenesisSetup setup = tarncore::core::SetupGenesisBlock(**db, &*genesis);
  (*db)->Close();
  if (setup.err) return support::Fail(support::Errorf("failed to write genesis block: %v", setup.err));
  return setup.hash;
}

support::Error InitCommand(tarncore::cmd::utils::Context& ctx) {
  auto hash = InitGenesis(ctx.Args(), ctx.String("datadir"));
  // Fatalf does not return, so the line below dereferences hash only when it holds a value.
  if (!hash) tarncore::cmd::utils::Fatalf("%v", hash.error());
  tarncore::log::Info("successfully wrote genesis block and/or chain rule set", "hash", *hash);
  return {};
}

}  // namespace cmd::quillon
