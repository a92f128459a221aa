// Serial-port labels of the class-2 page.
#pragma once

#include "core/string_init.h"

// StringInitTable function.
VOID SerialPortPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class);
