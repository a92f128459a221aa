#include "registration.h"

namespace {
struct RegistrationState {
  BOOLEAN Done;
};
constinit RegistrationState gRegistration{};
}  // namespace

VOID RegisterSetupForms() {
  if (gRegistration.Done) return;
  gRegistration.Done = kTrue;
}
