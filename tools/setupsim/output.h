// Standard output as setupsim writes it: every write is checked and the
// first failure is kept with its cause, so that a command whose output
// cannot be written (a full disk, an I/O error, a closed descriptor) fails
// instead of exiting 0 with part of its output lost.
//
//   CheckedOutput output(STDOUT_FILENO);   // std::cout writes through it now
//   std::cout << document;
//   if (auto why = output.Finish()) ...    // "No space left on device"
#pragma once

#include <optional>
#include <streambuf>
#include <string>

namespace setupsim {

class CheckedOutput : public std::streambuf {
 public:
  explicit CheckedOutput(int fd);  // std::cout writes through it
  ~CheckedOutput() override;       // std::cout gets its own buffer back
  CheckedOutput(const CheckedOutput&) = delete;
  CheckedOutput& operator=(const CheckedOutput&) = delete;

  // The cause of the first write that failed, if any. Once one has failed,
  // std::cout is in a failed state and nothing more is written.
  std::optional<std::string> failure() const;
  // Writes what is buffered and closes the descriptor (when anything was
  // written to it): the cause of the first failure of a write, that flush
  // or that close, if any.
  std::optional<std::string> Finish();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Drain();

  int fd_;
  int error_ = 0;
  bool wrote_ = false;
  bool finished_ = false;
  std::streambuf* previous_;
  char buffer_[1 << 16];
};

}  // namespace setupsim
