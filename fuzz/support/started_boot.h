// A simulated boot in which the fuzz target's own copy of the driver (linked
// into the target, instrumented) has started, kept for the whole fuzzing
// process: the driver keeps its service pointers, registry and cached
// interfaces for the rest of a boot, so one process is one boot.
//
//   sim::Boot& boot = fuzz::StartedBoot();   // first call: power on, entry point,
//                                           // held-back protocols, event groups
#pragma once

#include <cstdint>
#include <vector>

#include "sim/boot.h"

namespace fuzz {

// The boot of the built-in notebook profile after the driver's entry point,
// every protocol the profile holds back and every known event group.
sim::Boot& StartedBoot();

// The driver's registered form sets: HII handle and class.
struct FormSetHandle {
  uint16_t handle;
  uint16_t form_class;
};
const std::vector<FormSetHandle>& RegisteredFormSets();

}  // namespace fuzz
