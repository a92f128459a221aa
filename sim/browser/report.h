// The summary that `setupsim boot` and a script's boot step print:
//
//   boot 1: entry status 0x0000000000000000 (EFI_SUCCESS)
//   variables written:
//     Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 attributes 7 size 1956
//   form sets registered:
//     handle 1 class 1 subclass 0 EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 "Main"
#pragma once

#include <cstdint>
#include <string>

namespace sim {
class Boot;
}

namespace sim::browser {

class Browser;

// number: the boot's number to print (0: the boot's own, counted in this
// process).
std::string BootReport(Boot& boot, Browser& browser, uint64_t number = 0);

}  // namespace sim::browser
