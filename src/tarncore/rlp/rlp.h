// RLP, the byte format of everything the chain hashes or stores. See
// writer.h for the format, codec.h for making a type encodable, stream.h for
// the decoding cursor and split.h for reading items without a stream.
#pragma once

#include "tarncore/rlp/codec.h"
#include "tarncore/rlp/errors.h"
#include "tarncore/rlp/kind.h"
#include "tarncore/rlp/split.h"
#include "tarncore/rlp/stream.h"
#include "tarncore/rlp/value.h"
#include "tarncore/rlp/writer.h"
