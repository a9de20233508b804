// Process entry: seed, build the command line, run it.
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/quillon/app.h"
#include "cvlibs/common/os.h"

int main(int argc, char** argv) {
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
