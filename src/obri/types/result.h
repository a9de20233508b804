// Result: what the application answers for CheckTx, DeliverTx and Commit,
// and the predefined results with their fixed log texts.
#pragma once

#include <string>
#include <string_view>

#include "obri/types/code_type.h"
#include "pellet/data/bytes.h"

namespace obri::types {

struct Result {
  CodeType Code = CodeType::OK;
  pellet::data::Bytes Data;  // for Commit: the application hash
  std::string Log;
  // For CheckTx: the most gas the transaction may use (0: not said), so the
  // engine can keep a block within the gas the application allows.
  int64_t GasWanted = 0;

  bool IsOK() const { return Code == CodeType::OK; }
  bool IsErr() const { return Code != CodeType::OK; }
  bool IsSameCode(const Result& other) const { return Code == other.Code; }

  // Copies with the log changed: s + ";" + log, log + ";" + s, or s alone.
  // The ";" is inserted even where either side is empty.
  Result PrependLog(std::string_view s) const;
  Result AppendLog(std::string_view s) const;
  Result SetLog(std::string_view s) const;
  Result SetData(pellet::data::Bytes data) const;

  // "OBRI{code:%v, data:%X, log:%v}"; the data operand is the text form of
  // Data, so its upper-case digits print as hexadecimal once more.
  std::string String() const;
  std::string Error() const { return String(); }

  friend bool operator==(const Result&, const Result&) = default;
};

inline Result NewResultOK(pellet::data::Bytes data, std::string log) {
  return Result{CodeType::OK, std::move(data), std::move(log)};
}
inline Result NewError(CodeType code, std::string log) { return Result{code, {}, std::move(log)}; }

// The predefined results. Their data is empty; the logs are the texts the
// application's callers see.
inline const Result OK{};
inline const Result ErrInternalError{CodeType::InternalError, {}, "Internal error"};
inline const Result ErrEncodingError{CodeType::EncodingError, {}, "Encoding error"};
inline const Result ErrBadNonce{CodeType::BadNonce, {}, "Error bad nonce"};
inline const Result ErrUnauthorized{CodeType::Unauthorized, {}, "Unauthorized"};
inline const Result ErrInsufficientFunds{CodeType::InsufficientFunds, {}, "Insufficient funds"};
inline const Result ErrUnknownRequest{CodeType::UnknownRequest, {}, "Unknown request"};
inline const Result ErrBaseDuplicateAddress{CodeType::BaseDuplicateAddress, {}, "Error (base) duplicate address"};
inline const Result ErrBaseEncodingError{CodeType::BaseEncodingError, {}, "Error (base) encoding error"};
inline const Result ErrBaseInsufficientFees{CodeType::BaseInsufficientFees, {}, "Error (base) insufficient fees"};
inline const Result ErrBaseInsufficientFunds{CodeType::BaseInsufficientFunds, {}, "Error (base) insufficient funds"};
inline const Result ErrBaseInsufficientGasPrice{CodeType::BaseInsufficientGasPrice, {},
                                                "Error (base) insufficient gas price"};
inline const Result ErrBaseInvalidInput{CodeType::BaseInvalidInput, {}, "Error (base) invalid input"};
inline const Result ErrBaseInvalidOutput{CodeType::BaseInvalidOutput, {}, "Error (base) invalid output"};
inline const Result ErrBaseInvalidPubKey{CodeType::BaseInvalidPubKey, {}, "Error (base) invalid pubkey"};
inline const Result ErrBaseInvalidSequence{CodeType::BaseInvalidSequence, {}, "Error (base) invalid sequence"};
inline const Result ErrBaseInvalidSignature{CodeType::BaseInvalidSignature, {}, "Error (base) invalid signature"};
inline const Result ErrBaseUnknownAddress{CodeType::BaseUnknownAddress, {}, "Error (base) unknown address"};
inline const Result ErrBaseUnknownPubKey{CodeType::BaseUnknownPubKey, {}, "Error (base) unknown pubkey"};
inline const Result ErrBaseUnknownPlugin{CodeType::BaseUnknownPlugin, {}, "Error (base) unknown plugin"};

}  // namespace obri::types
