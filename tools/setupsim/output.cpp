/*
 * Gathers what std::cout prints in a fixed buffer and sends it to a descriptor through Drain(),
 * which overflow(), sync() and Finish() share. The first error is kept and stops all later writes.
 */
#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace setupsim {

CheckedOutput::CheckedOutput(int fd) : fd_(fd), previous_(std::cout.rdbuf(this)) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

CheckedOutput::~CheckedOutput() {
  (void)Finish();  // a caller that wants the failure asked for it before
  std::cout.rdbuf(previous_);
}

std::optional<std::string> CheckedOutput::failure() const {
  if (error_ == 0) return std::nullopt;
  return std::string(std::strerror(error_));
}

bool CheckedOutput::Drain() {
  if (error_ != 0) return false;
  const char* at = pbase();
  while (at < pptr()) {
    const ssize_t n = ::write(fd_, at, size_t(pptr() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write() that returns 0 sets no errno, so EIO stands for it.
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    wrote_ = true;
    at += n;
  }
  setp(buffer_, buffer_ + sizeof buffer_);
  return true;
}

CheckedOutput::int_type CheckedOutput::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  // An eof argument only asks for a flush, and returning eof would signal failure.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int CheckedOutput::sync() { return Drain() ? 0 : -1; }

std::optional<std::string> CheckedOutput::Finish() {
  if (finished_) return failure();
  finished_ = true;
  // Some file systems report a failed write only at close, so its result counts too.
  if (Drain() && wrote_ && ::close(fd_) != 0) error_ = errno;
  return failure();
}

}  // namespace setupsim
