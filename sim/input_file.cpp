/*
 * Reads a whole input into a string under a size limit and reports failures as InputError. Named
 * files are first checked for type and size, streams are not, and both then go through
 * ReadBounded, which enforces the limit on the bytes that really arrive.
 */
#include "sim/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

// The shift turns bytes into MiB, so 1048576 prints as 1; a fraction would be dropped.
std::string Limit(uint64_t max_bytes, const char* what) {
  return std::to_string(max_bytes >> 20) + " MiB " + what + " may hold";
}

[[noreturn]] void CannotRead(const std::string& name, int error) {
  throw InputError(name + ": cannot be read: " + std::strerror(error));
}

// Closes the descriptor it was given, whatever happens.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // A failed open leaves a negative number here, and there is nothing to close.
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until the end, or until more than max_bytes have come.
std::string ReadBounded(int fd, const std::string& name, uint64_t max_bytes, const char* what, size_t expected = 0) {
  std::string text;
  text.reserve(expected);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      CannotRead(name, errno);
    }
    text.append(buffer, size_t(n));
    if (text.size() > max_bytes) throw InputError(name + ": holds more than the " + Limit(max_bytes, what));
  }
}

}  // namespace

std::string ReadInputFile(const std::filesystem::path& file, uint64_t max_bytes, const char* what) {
  const std::string name = file.string();
  const Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved first, because the stat call below may overwrite errno.
    const int error = errno;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))  // a socket, say, which cannot be opened
      throw InputError(name + ": is not a regular file");
    CannotRead(name, error);
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the checks hold for the file that is read
  // even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) CannotRead(name, errno);
  if (!S_ISREG(st.st_mode)) throw InputError(name + ": is not a regular file");
  if (uint64_t(st.st_size) > max_bytes)
    throw InputError(name + ": holds " + std::to_string(st.st_size) + " bytes, more than the " + Limit(max_bytes, what));
  // The size serves only to reserve memory; reading still goes on to the real end.
  return ReadBounded(fd.get(), name, max_bytes, what, size_t(st.st_size));  // it may grow meanwhile
}

std::string ReadInputStream(int fd, const std::string& name, uint64_t max_bytes, const char* what) {
  return ReadBounded(fd, name, max_bytes, what);
}

std::string InputName(const std::string& argument) { return argument == "-" ? "<stdin>" : argument; }

std::string ReadInput(const std::string& argument, uint64_t max_bytes, const char* what) {
  // A file that is really named "-" can be given as "./-".
  if (argument == "-") return ReadInputStream(STDIN_FILENO, InputName(argument), max_bytes, what);
  return ReadInputFile(argument, max_bytes, what);
}

}  // namespace sim
