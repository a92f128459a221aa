#include "pages/serial_ports.h"

// The page's content is not built yet: the initialisers do nothing.

VOID SerialPortPageInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}
