/*
 * Maps a result code to display text through one switch, with a numeric fallback for numbers
 * outside the named set. CodeType has a fixed 32-bit underlying type, so such numbers are valid
 * values here, and convert.h casts codes straight from wire messages. FmtArgOf passes the same
 * text to the formatter.
 */
#include "obri/types/code_type.h"

namespace obri::types {

std::string CodeString(CodeType code) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new code that lacks a name. An unnamed value matches no case and drops to the return below.
  switch (code) {
    case CodeType::OK: return "OK";
    case CodeType::InternalError: return "InternalError";
    case CodeType::EncodingError: return "EncodingError";
    case CodeType::BadNonce: return "BadNonce";
    case CodeType::Unauthorized: return "Unauthorized";
    case CodeType::InsufficientFunds: return "InsufficientFunds";
    case CodeType::UnknownRequest: return "UnknownRequest";
    case CodeType::BaseDuplicateAddress: return "BaseDuplicateAddress";
    case CodeType::BaseEncodingError: return "BaseEncodingError";
    case CodeType::BaseInsufficientFees: return "BaseInsufficientFees";
    case CodeType::BaseInsufficientFunds: return "BaseInsufficientFunds";
    case CodeType::BaseInsufficientGasPrice: return "BaseInsufficientGasPrice";
    case CodeType::BaseInvalidInput: return "BaseInvalidInput";
    case CodeType::BaseInvalidOutput: return "BaseInvalidOutput";
    case CodeType::BaseInvalidPubKey: return "BaseInvalidPubKey";
    case CodeType::BaseInvalidSequence: return "BaseInvalidSequence";
    case CodeType::BaseInvalidSignature: return "BaseInvalidSignature";
    case CodeType::BaseUnknownAddress: return "BaseUnknownAddress";
    case CodeType::BaseUnknownPubKey: return "BaseUnknownPubKey";
    case CodeType::BaseUnknownPlugin: return "BaseUnknownPlugin";
    case CodeType::GovUnknownEntity: return "GovUnknownEntity";
    case CodeType::GovUnknownGroup: return "GovUnknownGroup";
    case CodeType::GovUnknownProposal: return "GovUnknownProposal";
    case CodeType::GovDuplicateGroup: return "GovDuplicateGroup";
    case CodeType::GovDuplicateMember: return "GovDuplicateMember";
    case CodeType::GovDuplicateProposal: return "GovDuplicateProposal";
    case CodeType::GovDuplicateVote: return "GovDuplicateVote";
    case CodeType::GovInvalidMember: return "GovInvalidMember";
    case CodeType::GovInvalidVote: return "GovInvalidVote";
    case CodeType::GovInvalidVotingPower: return "GovInvalidVotingPower";
  }
  // A scoped enum does not convert to an integer by itself, hence the cast. The signed type keeps
  // the sign: 200 gives "200" and -1 gives "-1".
  return std::to_string(static_cast<int32_t>(code));
}

}  // namespace obri::types
