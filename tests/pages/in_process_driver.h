// The test program's own copy of the driver, called directly inside a
// simulated boot. The loaded driver module keeps its routines to itself;
// this copy reaches the same firmware, so a test can run one page
// initialiser and then call KeyRangeDispatch with the keys it registered,
// as the browser's key-range interface does.
//
//   PageBoot b;
//   page_test::InProcessDriver driver(b.boot());       // registry emptied
//   driver.Call([&] { BatteryPageInit(b.Handle(1), 1); });
//   driver.Dispatch(19, working_copy);                 // KeyRangeDispatch
//
// This copy's module state (service pointers, what pages keep) lives for the
// whole test program; its service layer reaches whichever boot is running,
// because the simulator's services find their boot themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "setup/dispatch.h"
#include "services/services.h"
#include "sim/boot.h"
#include "sim/system_table.h"

namespace page_test {

class InProcessDriver {
 public:
  explicit InProcessDriver(sim::Boot& boot) : boot_(boot) {
    static EFI_BOOT_SERVICES boot_services{};
    static EFI_RUNTIME_SERVICES runtime_services{};
    static EFI_SYSTEM_TABLE system_table{};
    static uint8_t image_handle = 0;
    static const bool attached = [] {
      sim::FillBootServices(&boot_services);
      sim::FillRuntimeServices(&runtime_services);
      system_table.BootServices = &boot_services;
      system_table.RuntimeServices = &runtime_services;
      InitServiceGlobals(&image_handle, &system_table);
      return true;
    }();
    (void)attached;
    DriverKeyRanges() = KeyRangeRegistry{};
  }

  template <class F>
  decltype(auto) Call(F&& f) {
    return boot_.CallDriver(std::forward<F>(f));
  }

  // KeyRangeDispatch(key) with a data array whose working copy is `working`
  // (edits stay in it); returns the answer packet's first character, or 0
  // when there is none. The packet goes back to the pool.
  char16_t Dispatch(UINT16 key, std::vector<uint8_t>& working) {
    EFI_IFR_DATA_ARRAY data{working.data(), 1, 0};
    EFI_HII_CALLBACK_PACKET* packet = nullptr;
    const EFI_STATUS status = Call([&] { return KeyRangeDispatch(nullptr, key, &data, &packet); });
    EXPECT_EQ(status, EFI_SUCCESS) << "key " << key;
    char16_t letter = 0;
    if (packet != nullptr) {
      letter = *reinterpret_cast<const char16_t*>(packet);
      boot_.pool().Free(packet);
    }
    return letter;
  }

 private:
  sim::Boot& boot_;
};

}  // namespace page_test
