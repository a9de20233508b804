// File operations of the key store: atomic, owner-only writes and bounded
// reads.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "support/error.h"
#include "support/result.h"

namespace tarncore::accounts::keystore {

// Key files are a few hundred bytes; anything much larger is not one.
inline constexpr size_t kMaxKeyFileSize = 1 << 20;

// Writes content to path atomically: the parent directory is created with
// mode 0700 when missing, the bytes go to a temporary file of mode 0600 in
// the same directory (".<name>.tmp" and a random part), which is flushed to
// disk and renamed over path. On failure the temporary file is removed and
// path is untouched.
support::Error WriteKeyFile(const std::string& path, std::span<const uint8_t> content);

// Reads a whole file of at most kMaxKeyFileSize bytes.
// Errors: the operating system's, or "file too large".
support::Result<std::string> ReadKeyFile(const std::string& path);

}  // namespace tarncore::accounts::keystore
