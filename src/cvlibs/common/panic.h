// Panics for conditions that must not occur. Nothing recovers them: they end
// the process (status 2) with their text on standard error.
#pragma once

#include "support/go_format.h"
#include "support/panic.h"

namespace cvlibs::common {

// "Panicked on a Sanity Check: " followed by the value.
template <class T>
[[noreturn]] void PanicSanity(const T& v) {
  support::Panic("Panicked on a Sanity Check: " + support::GoFormat("%v", v));
}

// "Panicked on a Crisis: " followed by the value.
template <class T>
[[noreturn]] void PanicCrisis(const T& v) {
  support::Panic("Panicked on a Crisis: " + support::GoFormat("%v", v));
}

}  // namespace cvlibs::common
