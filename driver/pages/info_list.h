// Information list at label 0x6000 of the main page (class 1): a caption
// and a value per item that the platform's information-item service
// answers. Built each time the platform installs InfoReadyProtocol.
#pragma once

#include "setup/form_sets.h"

// StringInitTable function: only arranges for the list to be built.
VOID InfoListInit(EFI_HII_HANDLE HiiHandle, PageClass Class);

// Builds the list (the notify function of InfoReadyProtocol runs it): the
// capability bits published as settings 1573 and 1579, then a line per
// item the service answers.
VOID InfoListBuild();
