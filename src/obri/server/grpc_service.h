// The OBRI gRPC service generated from the schema (see obri/types/schema.h
// for its names): ::types::OBRIApplication.
#pragma once

#include "obri/types/schema.h"   // IWYU pragma: export
#include "types/types.grpc.pb.h"  // IWYU pragma: export
