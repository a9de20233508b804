/*
 * Asks the user for a password, or takes one from piped input. The prompt is written first; if
 * standard input is a terminal, an EchoOff guard then surrounds ReadLine. Its destructor restores
 * the saved mode on return, after a failed read too.
 */
#include "cmd/quillon/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "support/go_format.h"

namespace cmd::quillon {
namespace {

// Turns echo off on a terminal for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
      err_ = errno;
      return;
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off, ECHONL still echoes the newline, so later output starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
      err_ = errno;
      return;
    }
    active_ = true;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  int error() const { return err_; }

 private:
  termios saved_{};
  bool active_ = false;
  int err_ = 0;
};

support::Result<std::string> ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line)) {
    // Input "abc" without a final newline still counts as a line; EOF is reported only when
    // nothing was read.
    if (std::cin.eof()) return support::Fail(support::Error::New("EOF"));
    return support::Fail(support::Error::New("read error on standard input"));
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace

support::Result<std::string> PromptPassword(std::string_view prompt) {
  std::cout << prompt << std::flush;
  if (::isatty(STDIN_FILENO) == 0) return ReadLine();
  EchoOff quiet;
  if (quiet.error() != 0) return support::Fail(support::Error::New(std::strerror(quiet.error())));
  return ReadLine();
}

}  // namespace cmd::quillon
