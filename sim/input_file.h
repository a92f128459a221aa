// Inputs a user hands over by name or on standard input (a profile, a
// script, a settings file), read whole with a bound on their size:
//
//   std::string text = ReadInputFile(file, kMaxProfileBytes, "a profile");
//   std::string text = ReadInput(argument, kMaxScriptBytes, "a script");  // "-": standard input
//
// A file is opened without waiting (a FIFO with no writer does not hold
// the process) and judged on what was opened: anything but a regular file
// (a directory, a device such as /dev/zero, a FIFO, a socket) is refused
// before a byte is read, and so is a regular file larger than the bound.
// A stream (a pipe, a terminal) is read until it ends or passes the bound,
// never further: at most max_bytes + 1 bytes are read either way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sim {

// "<name>: is not a regular file", "<name>: holds 9000000 bytes, more than
// the 1 MiB a script may hold", "<stdin>: holds more than the 1 MiB a
// script may hold", "<name>: cannot be read: <reason>".
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// what names the kind of input in the message of one that is too large
// ("a profile"). max_bytes is a whole number of MiB.
std::string ReadInputFile(const std::filesystem::path& file, uint64_t max_bytes, const char* what);
std::string ReadInputStream(int fd, const std::string& name, uint64_t max_bytes, const char* what);

// A command's input argument: a file's name, or "-" for standard input,
// which messages call "<stdin>".
std::string InputName(const std::string& argument);
std::string ReadInput(const std::string& argument, uint64_t max_bytes, const char* what);

}  // namespace sim
