// How a setupsim command fails: an exit status and one message, which
// main() writes to standard error.
//
//   throw setupsim::Exit{2, "no form set has texts in \"xyz\""};
#pragma once

#include <iostream>
#include <string>

#include "sim/text.h"

namespace setupsim {

struct Exit {
  int status;
  std::string message;
};

// "setupsim: <message>" on standard error. Whatever the message quotes (a
// path, a library's text) is cut and escaped once more as a whole, so that
// nothing reaches the terminal raw and no message runs on without bound.
inline void Report(const std::string& message) {
  std::cerr << "setupsim: " << sim::Abbreviated(message, sim::kMaxMessageBytes) << "\n";
}

}  // namespace setupsim
