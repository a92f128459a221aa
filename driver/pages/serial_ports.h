// Serial-port labels of the class-2 page.
#pragma once

#include "setup/form_sets.h"

// StringInitTable function.
VOID SerialPortPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
