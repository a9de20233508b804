/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "tarncore/internal/ethapi/backend.h"

namespace tarncore::internal::ethapi {

Backend::~Backend() = default;

}  // namespace tarncore::internal::ethapi
