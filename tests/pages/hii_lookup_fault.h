// Fails the driver's lookups of the HII protocol numbered first to last
// (counted from 1 when it is made; last open: every one from first on)
// while it lives, by standing in for LocateProtocol
// in the boot's service table; the table gets its own function back at the
// end. Other lookups pass through.
//
//   page_test::HiiLookupFault fault(b.boot(), 3);      // the 3rd lookup on fails
//   page_test::HiiLookupFault fault(b.boot(), 3, 3);   // only the 3rd
//   ... fault.Lookups() is how many lookups of HII were made ...
#pragma once

#include <climits>
#include <stdexcept>

#include "services/hii.h"
#include "sim/boot.h"

namespace page_test {

class HiiLookupFault {
 public:
  HiiLookupFault(sim::Boot& boot, int first, int last = INT_MAX) : table_(boot.boot_services()) {
    if (active_ != nullptr) throw std::logic_error("one HII lookup fault at a time");
    active_ = this;
    first_ = first;
    last_ = last;
    original_ = table_->LocateProtocol;
    table_->LocateProtocol = Locate;
  }
  ~HiiLookupFault() {
    table_->LocateProtocol = original_;
    active_ = nullptr;
  }
  HiiLookupFault(const HiiLookupFault&) = delete;
  HiiLookupFault& operator=(const HiiLookupFault&) = delete;

  int Lookups() const { return seen_; }

 private:
  static EFI_STATUS EFIAPI Locate(const EFI_GUID* guid, VOID* registration, VOID** interface) {
    HiiLookupFault& f = *active_;
    if (guid != nullptr && *guid == EFI_HII_PROTOCOL::Guid && ++f.seen_ >= f.first_ && f.seen_ <= f.last_) {
      if (interface != nullptr) *interface = nullptr;
      return EFI_NOT_FOUND;
    }
    return f.original_(guid, registration, interface);
  }

  static inline HiiLookupFault* active_ = nullptr;
  EFI_BOOT_SERVICES* table_;
  decltype(EFI_BOOT_SERVICES::LocateProtocol) original_;
  int first_ = 1;
  int last_ = INT_MAX;
  int seen_ = 0;
};

}  // namespace page_test
