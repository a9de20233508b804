// The decided-block log. One file, records appended in height order, each
// written and synced before the block is delivered (do not change):
//
//   record := length   u32 big-endian   bytes in body
//             checksum u32 big-endian   CRC-32 (IEEE) of body
//             body
//   body   := version  u8               1
//             height   u64 big-endian
//             time     u64 big-endian   block time, whole seconds
//             last     [32]             hash of the previous block (zeros for the first)
//             chain    u32 length, bytes
//             apphash  u32 length, bytes   application hash after the previous block
//             ntxs     u32
//             ntxs × (u32 length, bytes)   the transactions in block order
//
// Heights are consecutive. A block's hash is recomputed from its fields
// (Block::ComputeHash), so it is not stored.
#include "corvane-dev/block_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "support/go_format.h"

namespace corvane_dev {
namespace {

constexpr uint8_t kVersion = 1;
constexpr size_t kRecordHeader = 8;

uint32_t Crc32(const uint8_t* data, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
  PutU32(out, static_cast<uint32_t>(n));
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// Reads the body fields front to back; any shortfall marks it bad.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  bool Need(size_t n) {
    if (static_cast<size_t>(end - p) < n) ok = false;
    return ok;
  }
  uint64_t Uint(int bytes) {
    if (!Need(static_cast<size_t>(bytes))) return 0;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | *p++;
    return v;
  }
  std::string Bytes() {
    const size_t n = Uint(4);
    if (!Need(n)) return {};
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return s;
  }
};

support::Result<Block> DecodeBody(const std::vector<uint8_t>& body) {
  Cursor c{body.data(), body.data() + body.size()};
  Block b;
  if (c.Uint(1) != kVersion) return support::Fail(support::Error::New("unknown block record version"));
  b.height = c.Uint(8);
  b.time = c.Uint(8);
  if (c.Need(32)) {
    std::memcpy(b.last_block_hash.data(), c.p, 32);
    c.p += 32;
  }
  b.chain_id = c.Bytes();
  const std::string app_hash = c.Bytes();
  b.app_hash.assign(app_hash.begin(), app_hash.end());
  const uint64_t ntxs = c.Uint(4);
  for (uint64_t i = 0; c.ok && i < ntxs; ++i) b.txs.push_back(c.Bytes());
  if (!c.ok || c.p != c.end) return support::Fail(support::Error::New("malformed block record"));
  return b;
}

support::Error PreadFull(int fd, uint8_t* buf, size_t n, uint64_t off) {
  while (n > 0) {
    const ssize_t got = pread(fd, buf, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return support::Errorf("read block log: %s", std::strerror(errno));
    if (got == 0) return support::Error::New("read block log: unexpected end of file");
    buf += got;
    n -= static_cast<size_t>(got);
    off += static_cast<uint64_t>(got);
  }
  return {};
}

// Reads the record at off. Sets `end` to where the record ends by its length
// field (size when even that is cut short), so a caller can tell a torn last
// record from a damaged one with records after it.
support::Result<std::vector<uint8_t>> ReadRecord(int fd, uint64_t off, uint64_t size, size_t max_body,
                                                 uint64_t& end) {
  end = size;
  if (size - off < kRecordHeader) return support::Fail(support::Error::New("torn record header"));
  std::array<uint8_t, kRecordHeader> head{};
  if (support::Error err = PreadFull(fd, head.data(), head.size(), off)) return support::Fail(err);
  const uint32_t len = static_cast<uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
  const uint32_t crc = static_cast<uint32_t>(head[4]) << 24 | head[5] << 16 | head[6] << 8 | head[7];
  if (len > max_body || size - off - kRecordHeader < len) return support::Fail(support::Error::New("torn record"));
  end = off + kRecordHeader + len;
  std::vector<uint8_t> body(len);
  if (support::Error err = PreadFull(fd, body.data(), len, off + kRecordHeader)) return support::Fail(err);
  if (Crc32(body.data(), body.size()) != crc) return support::Fail(support::Error::New("record checksum mismatch"));
  return body;
}

// Makes the directory entry of a file just created durable.
support::Error SyncParentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return support::Errorf("open directory %s: %s", dir, std::strerror(errno));
  const int rc = fsync(fd);
  const int sync_errno = errno;
  ::close(fd);
  if (rc != 0) return support::Errorf("sync directory %s: %s", dir, std::strerror(sync_errno));
  return {};
}

}  // namespace

BlockLog::~BlockLog() { ::close(fd_); }

support::Result<std::unique_ptr<BlockLog>> BlockLog::Open(const std::string& path, size_t max_body) {
  bool created = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    created = fd >= 0;
  }
  if (fd < 0) return support::Fail(support::Errorf("open block log %s: %s", path, std::strerror(errno)));
  std::unique_ptr<BlockLog> log(new BlockLog(fd, max_body));
  if (created) {
    if (support::Error err = SyncParentDir(path)) return support::Fail(err);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return support::Fail(support::Errorf("stat block log: %s", std::strerror(errno)));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t off = 0;
  while (off < size) {
    uint64_t next = size;
    auto body = ReadRecord(fd, off, size, max_body, next);
    support::Result<Block> block = body ? DecodeBody(*body) : support::Result<Block>(support::Fail(body.error()));
    if (block && !log->offsets_.empty() && block->height != log->last_height() + 1) {
      block = support::Fail(support::Errorf("block %d follows block %d", block->height, log->last_height()));
    }
    if (!block) {
      if (next < size) {
        return support::Fail(support::Errorf("block log %s is corrupt at offset %d: %v", path, off, block.error()));
      }
      // The last record was cut short by a crash while appending: it was
      // never delivered, so dropping it loses nothing.
      if (ftruncate(fd, static_cast<off_t>(off)) != 0) {
        return support::Fail(support::Errorf("truncate block log: %s", std::strerror(errno)));
      }
      // Durable before anything is appended after it, or a crash could bring
      // the torn bytes back in front of a new record.
      if (fsync(fd) != 0) return support::Fail(support::Errorf("sync block log: %s", std::strerror(errno)));
      break;
    }
    if (log->offsets_.empty()) log->first_height_ = block->height;
    log->offsets_.push_back(off);
    off = next;
  }
  log->end_ = off;
  return log;
}

support::Error BlockLog::Append(const Block& block) {
  if (!offsets_.empty() && block.height != last_height() + 1) {
    return support::Errorf("block %d cannot follow block %d", block.height, last_height());
  }
  std::vector<uint8_t> body;
  body.reserve(64 + block.chain_id.size() + block.app_hash.size());
  body.push_back(kVersion);
  PutU64(body, block.height);
  PutU64(body, block.time);
  body.insert(body.end(), block.last_block_hash.begin(), block.last_block_hash.end());
  PutBytes(body, block.chain_id.data(), block.chain_id.size());
  PutBytes(body, block.app_hash.data(), block.app_hash.size());
  PutU32(body, static_cast<uint32_t>(block.txs.size()));
  for (const auto& tx : block.txs) PutBytes(body, tx.data(), tx.size());
  if (body.size() > max_body_) {
    return support::Errorf("block %d takes %d bytes, more than the log's limit of %d", block.height, body.size(),
                           max_body_);
  }
  std::vector<uint8_t> rec;
  rec.reserve(kRecordHeader + body.size());
  PutU32(rec, static_cast<uint32_t>(body.size()));
  PutU32(rec, Crc32(body.data(), body.size()));
  rec.insert(rec.end(), body.begin(), body.end());
  size_t done = 0;
  while (done < rec.size()) {
    const ssize_t n = pwrite(fd_, rec.data() + done, rec.size() - done, static_cast<off_t>(end_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return support::Errorf("write block log: %s", std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  if (fdatasync(fd_) != 0) return support::Errorf("sync block log: %s", std::strerror(errno));
  if (offsets_.empty()) first_height_ = block.height;
  offsets_.push_back(end_);
  end_ += rec.size();
  return {};
}

support::Result<Block> BlockLog::Read(uint64_t height) const {
  if (offsets_.empty() || height < first_height_ || height > last_height()) {
    return support::Fail(support::Errorf("block %d is not in the log", height));
  }
  const uint64_t off = offsets_[height - first_height_];
  uint64_t record_end = 0;
  auto body = ReadRecord(fd_, off, end_, max_body_, record_end);
  if (!body) return support::Fail(body.error());
  return DecodeBody(*body);
}

}  // namespace corvane_dev
