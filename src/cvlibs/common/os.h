// Process-level helpers: signals and the pseudo-random seed.
#pragma once

#include <cstdint>
#include <functional>

namespace cvlibs::common {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
// creates afterwards. Call first thing in main, so TrapSignal's thread is the
// only one that sees them.
void BlockTerminationSignals();

// Starts a thread that waits for SIGINT or SIGTERM; on one it prints
// "captured <name>, exiting...", calls on_signal (if any) and exits with
// status 1. The calling thread then blocks for ever.
[[noreturn]] void TrapSignal(std::function<void()> on_signal);

// Seeds the process-wide pseudo-random generator from 8 bytes of the OS
// random source (most significant first); a failing source is a crisis.
void SeedRandom();

// A number from the process-wide generator. Thread-safe. Not for keys or
// anything secret: those use the OS random source.
uint64_t RandUint64();

}  // namespace cvlibs::common
