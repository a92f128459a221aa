// Numbers the setup driver and the form sets share: the form-set GUID and
// classes, form ids, labels the driver inserts at, and question keys the
// driver's callbacks answer. Also valid C.
#pragma once

// All six form sets and their variable "Setup".
#define SETUP_FORMSET_GUID \
  { 0xEC87D643, 0xEBA4, 0x4BB5, { 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9 } }

#define MAIN_PAGE_CLASS        1
#define ADVANCED_PAGE_CLASS    2
#define CHIPSET_PAGE_CLASS     4
#define POWER_PAGE_CLASS       8
#define BOOT_PAGE_CLASS        16
#define DIAGNOSTICS_PAGE_CLASS 32
#define SETUP_SUBCLASS         0

// ---------------------------------------------------------------------------
// Main page (class 1)
// ---------------------------------------------------------------------------
#define MAIN_FORM_ID            1
#define PROCESSOR_FORM_ID       2
#define MEMORY_FORM_ID          3
#define FIRMWARE_FORM_ID        4
#define VIDEO_FORM_ID           5
#define BATTERY_FORM_ID         6
#define SECURITY_FORM_ID        7
#define EVENT_LOG_FORM_ID       8
#define PLATFORM_FORM_ID        9
#define VIRTUALIZATION_FORM_ID  86   // linked at LABEL_VIRTUALIZATION_LINK when the processor has it
#define FEATURE_FORM_ID         94   // linked at LABEL_FEATURE_LINK
#define EXTRA_FORM_ID           107  // linked at LABEL_EXTRA_FORM_LINK when the platform offers it
#define PERFORMANCE_FORM_ID     121  // linked at LABEL_PERFORMANCE_LINK
#define IDLE_STATES_FORM_ID     122  // linked at LABEL_IDLE_STATES_LINK

#define LABEL_CALLBACK_TARGET     0x0000  // the driver re-points the form set's callback here
#define LABEL_VIRTUALIZATION_LINK 0x3000
#define LABEL_HIGH_FREQUENCY      0x4000
#define LABEL_LOW_FREQUENCY       0x4001
#define LABEL_SYSTEM_LOG          0x5000  // log type 1
#define LABEL_POWER_LOG           0x5100  // log type 4
#define LABEL_THERMAL_LOG         0x5200  // log type 3
#define LABEL_ERROR_CODE_LOG      0x5300  // log type 5
#define LABEL_DIAGNOSTIC_LOG      0x5400  // log type 2
#define LABEL_INFORMATION_LIST    0x6000
#define LABEL_IDLE_STATES_LINK    0x8000
#define LABEL_PERFORMANCE_LINK    0x8001
#define LABEL_EXTRA_FORM_LINK     0x9000
#define LABEL_CAPABILITY_CHOICE   0xC000
#define LABEL_CAPABILITY_KEYS     0xC001
#define LABEL_FEATURE_LINK        0xE000

// Battery page: the driver refreshes a line when its key is selected.
#define KEY_BATTERY_COUNT    1
#define KEY_ADAPTER_RATING   2
#define KEY_BATTERY0_STATE   3
#define KEY_BATTERY0_HEALTH  4
#define KEY_BATTERY0_CHARGE  5
#define KEY_BATTERY1_STATE   19
#define KEY_BATTERY1_HEALTH  20
#define KEY_BATTERY1_CHARGE  21

// Passwords: current, new and confirm key of each slot; verify for A1.
#define KEY_PASSWORD_A1_CURRENT 33
#define KEY_PASSWORD_A1_NEW     34
#define KEY_PASSWORD_A1_CONFIRM 35
#define KEY_PASSWORD_A1_VERIFY  36
#define KEY_PASSWORD_A0_CURRENT 48
#define KEY_PASSWORD_A0_NEW     49
#define KEY_PASSWORD_A0_CONFIRM 50
#define KEY_PASSWORD_B0_CURRENT 64
#define KEY_PASSWORD_B0_NEW     65
#define KEY_PASSWORD_B0_CONFIRM 66
#define KEY_PASSWORD_B1_CURRENT 80
#define KEY_PASSWORD_B1_NEW     81
#define KEY_PASSWORD_B1_CONFIRM 82
#define KEY_PASSWORD_B3_CURRENT 96
#define KEY_PASSWORD_B3_NEW     97
#define KEY_PASSWORD_B3_CONFIRM 98
#define KEY_PASSWORD_B2_CURRENT 112
#define KEY_PASSWORD_B2_NEW     113
#define KEY_PASSWORD_B2_CONFIRM 114
#define KEY_POWER_ON_PASSWORD   115

#define KEY_BRIGHTNESS_AC       128
#define KEY_BRIGHTNESS_BATTERY  129
#define KEY_BOOT_DISPLAY        130
#define KEY_ASSET_TAG           144
#define KEY_OWNERSHIP_TAG       145
#define KEY_FAN_MODE            160

#define KEY_CLEAR_POWER_LOG     208
#define KEY_CLEAR_THERMAL_LOG   210
#define KEY_CLEAR_SYSTEM_LOG    211
