// The HII protocol pointer that the core keeps for string initialisation.
// It is located when the first form set is announced (OnFormSetRegistered)
// and kept for the rest of the boot; PrintToToken and the language codes
// use it.
#pragma once

#include "services/hii.h"

// The kept pointer, or null while no form set has been announced.
EFI_HII_PROTOCOL* CoreHii();

// Locates the HII protocol unless the pointer is already kept. Returns
// success when the pointer is set afterwards, else the locate status.
EFI_STATUS LocateCoreHii();
