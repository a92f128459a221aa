// Registration of the driver's form sets with the HII database.
#pragma once

#include "services/efi.h"

// Registers the six form sets once per start; later calls do nothing.
VOID RegisterSetupForms();
