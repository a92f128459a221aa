#include "entry/string_init.h"

#include "pages/firmware_info.h"
#include "pages/battery_page.h"
#include "pages/capability_items.h"
#include "pages/cpu_features.h"
#include "pages/drive_info.h"
#include "pages/feature_probe.h"
#include "pages/identity_tags.h"
#include "pages/info_list.h"
#include "pages/log_pages.h"
#include "pages/me_firmware.h"
#include "pages/memory_page.h"
#include "pages/passwords.h"
#include "pages/platform_facts.h"
#include "pages/platform_state.h"
#include "pages/platform_text.h"
#include "pages/processor_page.h"
#include "pages/revision_page.h"
#include "pages/serial_ports.h"
#include "pages/video_page.h"

namespace {

// Places of the table that do nothing.
VOID EmptyStringInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}

VOID EmptyMainPageHook() {}
VOID MainPageHookInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {
  if (Class == 1) EmptyMainPageHook();
}

VOID SpareStringInit(EFI_HII_HANDLE HiiHandle, PageClass Class) {}

}  // namespace

constexpr StringInitFunction StringInitTable[kStringInitCount + 1] = {
    InitPageVersion,       //  1  class 2
    ProcessorPageInit,     //  2  classes 1 and 2
    MemoryPageSummary,     //  3  classes 1 and 4
    SataPortPageInit,      //  4  class 4
    EmptyStringInit,       //  5
    MeFirmwarePageInit,    //  6  every class
    RevisionPageInit,      //  7  class 1
    SerialPortPageInit,    //  8  class 2
    EmptyStringInit,       //  9
    MainPageHookInit,      // 10
    PasswordPageInit,      // 11  class 1
    CapabilityChoiceInit,  // 12  class 1
    PlatformFactsInit,     // 13  class 1
    IdentityTagInit,       // 14  class 1
    FeatureLinkInit,       // 15  class 1
    FeatureProbeInit,      // 16  class 1
    VideoPageInit,         // 17  class 1
    BatteryPageInit,       // 18  class 1
    DriveSummaryInit,      // 19  class 1
    PlatformTextInit,      // 20  class 1
    ProcessorDetailInit,   // 21  class 1
    MemoryDetailInit,      // 22  class 1
    PlatformStateInit,     // 23  class 1
    LogPageInit,           // 24  class 1
    FeatureFormsInit,      // 25  class 1
    InfoListInit,          // 26  class 1
    SpareStringInit,       // 27
    FeatureTextInit,       // 28  class 1
    nullptr,
};
