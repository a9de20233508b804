// Result<T>: a value or an Error, as Go's (value, error) pairs.
#pragma once

#include <expected>

#include "support/error.h"

namespace support {

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for the failure branch: `return support::Fail(ErrNonceTooLow);`
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace support
