// For tests that must change something process-wide (the open-files limit,
// say) without disturbing the rest of the test program: the test program is
// started again with a filter naming the child test and an environment
// variable the child test checks, so the child runs alone in a fresh
// process. Test code only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace support::testutil {

// Whether the program was built with the sanitizers. Their runtime needs
// free descriptors of its own (UBSan's object-type check probes memory
// through a pipe and reports an invalid object when it cannot open one), so
// a test that uses up every descriptor cannot run there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Whether this process is the child started by RunTestInChild with env_name.
inline bool IsTestChild(const char* env_name) { return std::getenv(env_name) != nullptr; }

// Runs the tests matching filter in a new copy of this program with env_name
// set, waits for it, and returns its exit code (-1 when it did not exit, for
// example when a signal ended it).
inline int RunTestInChild(const std::string& filter, const char* env_name) {
  const std::string arg = "--gtest_filter=" + filter;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv(env_name, "1", 1);
    execl("/proc/self/exe", "test_child", arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace support::testutil
