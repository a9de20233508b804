/*
 * Writes each step the logger hands over to the given stream as one JSON line, without flushing
 * it.
 */
#include "evmrun/trace_writer.h"

#include <string>

namespace evmrun {

namespace vm = tarncore::core::vm;

TraceWriter::TraceWriter(std::FILE* out, vm::LogConfig cfg)
    : logger_(cfg, [out](const vm::StructLog& l) {
        std::string line = l.MarshalJSON();
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), out);
      }) {}

}  // namespace evmrun
