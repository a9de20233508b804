// The OBRI messages generated from schema/types.proto. protoc names their
// C++ namespace after the schema's package, `types`, which is also part of
// every name on the wire ("types.Request", "types.OBRIApplication"), so it
// stays: ::types::Request is a wire message. This library's own value forms
// are obri::types; the Ethereum records are tarncore::core::types.
#pragma once

#include "types/types.pb.h"  // IWYU pragma: export
