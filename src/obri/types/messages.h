// The request and response bodies the application sees, as plain values.
// They mirror the wire schema (schema/types.proto) field for field; the
// servers convert between the two, so application code never touches the
// generated classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "obri/types/code_type.h"

namespace obri::types {

using ByteString = std::vector<uint8_t>;

struct PartSetHeader {
  uint64_t Total = 0;
  ByteString Hash;
  friend bool operator==(const PartSetHeader&, const PartSetHeader&) = default;
};

struct BlockID {
  ByteString Hash;
  PartSetHeader Parts;
  friend bool operator==(const BlockID&, const BlockID&) = default;
};

struct Header {
  std::string ChainId;
  uint64_t Height = 0;
  uint64_t Time = 0;  // block time in whole seconds
  uint64_t NumTxs = 0;
  BlockID LastBlockId;
  ByteString LastCommitHash;
  ByteString DataHash;
  ByteString ValidatorsHash;
  ByteString AppHash;
  friend bool operator==(const Header&, const Header&) = default;
};

struct Validator {
  ByteString PubKey;
  uint64_t Power = 0;
  friend bool operator==(const Validator&, const Validator&) = default;
};

struct ResponseInfo {
  std::string Data;
  std::string Version;
  uint64_t LastBlockHeight = 0;
  ByteString LastBlockAppHash;
  int64_t MaxBlockGas = 0;  // the most gas of transactions the next block may hold; 0: no cap
  friend bool operator==(const ResponseInfo&, const ResponseInfo&) = default;
};

struct RequestQuery {
  ByteString Data;
  std::string Path;
  uint64_t Height = 0;
  bool Prove = false;
  friend bool operator==(const RequestQuery&, const RequestQuery&) = default;
};

struct ResponseQuery {
  CodeType Code = CodeType::OK;
  int64_t Index = 0;
  ByteString Key;
  ByteString Value;
  ByteString Proof;
  uint64_t Height = 0;
  std::string Log;
  friend bool operator==(const ResponseQuery&, const ResponseQuery&) = default;
};

// The answer to a query has the same seven fields as the response.
using ResultQuery = ResponseQuery;

struct ResponseEndBlock {
  std::vector<Validator> Diffs;  // validator changes
  int64_t MaxBlockGas = 0;       // the most gas of transactions the next block may hold; 0: no cap
  friend bool operator==(const ResponseEndBlock&, const ResponseEndBlock&) = default;
};

}  // namespace obri::types
