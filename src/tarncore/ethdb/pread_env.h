// A LevelDB environment whose table files are read with pread, never
// mapped into memory.
//
// LevelDB's own environment maps up to a thousand table files and reads
// their blocks in place: every page a lookup touches stays resident in the
// process, outside the block cache and its limit, so the node's resident
// memory grows with its database. Read with pread, the blocks land in the
// block cache (half of the "cache" setting), the kernel's page cache keeps
// the files' hot pages as it sees fit, and what the process holds stays
// bounded by its settings. Everything else is the wrapped environment's.
#pragma once

#include <leveldb/env.h>

#include <memory>

namespace tarncore::ethdb {

// An environment over base (which must outlive it).
std::unique_ptr<leveldb::Env> NewPreadEnv(leveldb::Env* base);

}  // namespace tarncore::ethdb
