// CodeType: the result codes of application answers. The values travel on
// the wire as a 32-bit signed enumeration: do not change them.
#pragma once

#include <cstdint>
#include <string>

#include "support/go_format.h"

namespace obri::types {

enum class CodeType : int32_t {
  OK = 0,

  InternalError = 1,
  EncodingError = 2,
  BadNonce = 3,
  Unauthorized = 4,
  InsufficientFunds = 5,
  UnknownRequest = 6,

  BaseDuplicateAddress = 101,
  BaseEncodingError = 102,
  BaseInsufficientFees = 103,
  BaseInsufficientFunds = 104,
  BaseInsufficientGasPrice = 105,
  BaseInvalidInput = 106,
  BaseInvalidOutput = 107,
  BaseInvalidPubKey = 108,
  BaseInvalidSequence = 109,
  BaseInvalidSignature = 110,
  BaseUnknownAddress = 111,
  BaseUnknownPubKey = 112,
  BaseUnknownPlugin = 113,

  GovUnknownEntity = 201,
  GovUnknownGroup = 202,
  GovUnknownProposal = 203,
  GovDuplicateGroup = 204,
  GovDuplicateMember = 205,
  GovDuplicateProposal = 206,
  GovDuplicateVote = 207,
  GovInvalidMember = 208,
  GovInvalidVote = 209,
  GovInvalidVotingPower = 210,
};

// The code's name ("BaseUnknownPlugin"), or its decimal value when it has
// none ("7").
std::string CodeString(CodeType code);

inline bool IsOK(CodeType code) { return code == CodeType::OK; }

inline support::FmtArg FmtArgOf(CodeType code) {
  return support::FmtArg::String(CodeString(code), "types.CodeType");
}

}  // namespace obri::types
