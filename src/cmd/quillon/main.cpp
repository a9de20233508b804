// Process entry: seed, build the command line, run it.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/quillon/app.h"
#include "cvlibs/common/os.h"

int main(int argc, char** argv) {
  // Blocks of 128 KiB and more (large answers, their parts, their queues)
  // are mapped on their own, so their memory goes back to the system when
  // they are freed. Left to itself the allocator raises this threshold to
  // the largest block freed so far, after which such blocks stay in its
  // heaps for good.
  (void)mallopt(M_MMAP_THRESHOLD, 128 << 10);
  // Before any thread exists, so only the signal thread ever sees them.
  cvlibs::common::BlockTerminationSignals();
  cvlibs::common::SeedRandom();
  std::vector<std::string> args(argv, argv + argc);
  auto app = cmd::quillon::MakeApp(args.empty() ? "quillon" : args[0]);
  if (support::Error err = app.Run(args)) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
