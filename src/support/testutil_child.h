// For tests that must change something process-wide (the open-files limit,
// say) without disturbing the rest of the test program: the test program is
// started again with a filter naming the child test and an environment
// variable the child test checks, so the child runs alone in a fresh
// process. Test code only.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Starts the tests matching filter in a new copy of this program, with the
// variables in env ("NAME=value") set in its environment, and returns its
// process id (-1 when it could not start). Descriptors not marked
// close-on-exec stay open in the child. The copy is started by posix_spawn,
// not fork: between a fork and its exec the child may take no lock, and
// another thread of this program (LevelDB's, the sanitizers') may have held
// one at the fork.
inline pid_t StartTestInChild(const std::string& filter, std::vector<std::string> env) {
  std::string name = "test_child";
  std::string arg = "--gtest_filter=" + filter;
  char* argv[] = {name.data(), arg.data(), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    const bool replaced = std::ranges::any_of(env, [&](const std::string& v) {
      return var.starts_with(std::string_view(v).substr(0, v.find('=') + 1));
    });
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// Runs the tests matching filter in a new copy of this program with env_name
// set, waits for it, and returns its exit code (-1 when it did not exit, for
// example when a signal ended it).
inline int RunTestInChild(const std::string& filter, const char* env_name) {
  const pid_t pid = StartTestInChild(filter, {std::string(env_name) + "=1"});
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The variable naming the child of the tests that run out of descriptors.
inline constexpr const char* kDescriptorChild = "QUILLON_DESCRIPTOR_CHILD";

// For a child test of a server's accept loop: connects client (a socket not
// yet connected) to addr with every descriptor the process may open in use
// (the open-files limit lowered to just above client, the rest filled with
// copies of it), waits half a second, reads failures(), then frees the
// descriptors and puts the limit back. Returns what failures() read, or -1
// when the set-up failed.
inline int FailuresWithoutDescriptors(int client, const sockaddr* addr, socklen_t addr_len,
                                      const std::function<int()>& failures) {
  rlimit saved{};
  if (getrlimit(RLIMIT_NOFILE, &saved) != 0) return -1;
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(client + 8);
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return -1;
  std::vector<int> filler;
  for (int fd; (fd = dup(client)) >= 0;) filler.push_back(fd);
  int seen = -1;
  if (connect(client, addr, addr_len) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    seen = failures();
  }
  for (int fd : filler) close(fd);
  if (setrlimit(RLIMIT_NOFILE, &saved) != 0) return -1;
  return seen;
}

}  // namespace support::testutil
