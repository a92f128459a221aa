// SETUP_DATA, the 1956-byte record of the variable "Setup" (variable id 0 of
// every form set). Packed, little-endian; the number after each field is its
// byte offset. Fields marked driver or platform are written by the setup
// driver or by platform drivers and only read by the forms' conditions;
// every other named field is the answer of a question. Reserved bytes
// belong to no question and stay 0.
//
// formc reads this struct; it is also valid C.
#pragma once
#pragma pack(push, 1)

typedef struct {
  UINT8  Reserved0[13];
  UINT8  SetupPushValue8480;               //   13 Active processor cores (handed to the platform under code 0x8480)
  UINT8  SetupPushValue8490;               //   14 Multi-threading (handed to the platform under code 0x8490)
  UINT8  SerialPortAEnable;                //   15
  UINT8  SerialPortBEnable;                //   16
  UINT8  SerialPortCEnable;                //   17
  UINT8  PciSerialPortEnable;              //   18
  UINT8  NoExecuteProtection;              //   19
  UINT8  UsbLegacySupport;                 //   20
  UINT8  HighPrecisionTimer;               //   21
  UINT8  SleepState;                       //   22
  UINT8  Reserved23[4];
  UINT8  CpuFeatureASetting;               //   27 Virtualization; forced to 0 by the driver when the processor lacks it
  UINT8  ProcessorIdleStates;              //   28
  UINT8  ProcessorIdleLimit;               //   29
  UINT8  PerformanceBoost;                 //   30
  UINT8  PerformanceBoostOnBattery;        //   31
  UINT8  Reserved32[97];
  UINT16 CpuFamilyModel;                   //  129 driver: CPUID.1.EAX AND 0x3FF0, every start
  UINT16 CpuExtFamilyModel;                //  131 driver: (CPUID.1.EAX >> 16) AND 0x0FFF, every start
  UINT8  Reserved133[46];
  UINT8  ProcessorCodeName;                //  179 platform: code-name number 1 to 6
  UINT8  Reserved180[142];
  UINT8  SataMode;                         //  322 0 IDE, 1 AHCI, 2 RAID
  UINT8  SataHotPlug;                      //  323
  UINT8  SataLinkPowerManagement;          //  324
  UINT8  GraphicsMemorySize;               //  325
  UINT8  MemoryFastTraining;               //  326
  UINT8  Reserved327[221];
  UINT8  BoardFabId;                       //  548 platform
  UINT8  BoardId;                          //  549 platform; 7 is the board with four SO-DIMM sockets
  UINT8  WakeOnLan;                        //  550
  UINT8  AcPowerRecovery;                  //  551
  UINT8  LidCloseAction;                   //  552
  UINT8  UsbChargeInSleep;                 //  553
  UINT8  BatteryLowAction;                 //  554
  UINT8  Reserved555[5];
  UINT8  QuickBoot;                        //  560
  UINT8  BootLogo;                         //  561
  UINT8  NumLockAtBoot;                    //  562
  UINT16 BootTimeout;                      //  563 seconds
  UINT8  NetworkBoot;                      //  565
  UINT8  UsbBoot;                          //  566
  UINT8  Reserved567[3];
  UINT8  ExtendedMemoryTest;               //  570
  UINT8  PostMessages;                     //  571
  UINT8  EventLogging;                     //  572
  UINT8  DiagnosticLevel;                  //  573
  UINT8  Reserved574[1090];
  CHAR16 PasswordEntry[32];                // 1664 scratch of the password questions; the passwords themselves live in the platform's password service
  UINT8  Reserved1728[5];
  UINT8  PasswordA1Found;                  // 1733 driver: slots A1, A0, B0, B1, B3, B2 x (found, missing, not set)
  UINT8  PasswordA1Missing;                // 1734
  UINT8  PasswordA1NotSet;                 // 1735
  UINT8  PasswordA0Found;                  // 1736
  UINT8  PasswordA0Missing;                // 1737
  UINT8  PasswordA0NotSet;                 // 1738
  UINT8  PasswordB0Found;                  // 1739
  UINT8  PasswordB0Missing;                // 1740
  UINT8  PasswordB0NotSet;                 // 1741
  UINT8  PasswordB1Found;                  // 1742
  UINT8  PasswordB1Missing;                // 1743
  UINT8  PasswordB1NotSet;                 // 1744
  UINT8  PasswordB3Found;                  // 1745
  UINT8  PasswordB3Missing;                // 1746
  UINT8  PasswordB3NotSet;                 // 1747
  UINT8  PasswordB2Found;                  // 1748
  UINT8  PasswordB2Missing;                // 1749
  UINT8  PasswordB2NotSet;                 // 1750
  UINT8  Reserved1751[14];
  UINT8  MirroredOption;                   // 1765 power-on password prompt; handed to setting 9284 on key 115
  UINT8  Reserved1766[34];
  UINT8  PasswordA1NotSetCopy;             // 1800 driver: copy of PasswordA1NotSet
  UINT8  Reserved1801[6];
  UINT8  CapabilityChoice;                 // 1807 answer of the choice question the driver inserts at label 0xC000
  UINT8  Reserved1808[2];
  UINT8  StartClearedFlag;                 // 1810 driver: 0 at every start
  UINT8  Reserved1811[13];
  CHAR16 IdentityTag1[15];                 // 1824 driver: tag record 1, no terminator when 15 long
  CHAR16 IdentityTag2[15];                 // 1854 driver: tag record 2
  UINT8  IdentityTag1Present;              // 1884 driver
  UINT8  IdentityTag2Present;              // 1885 driver
  UINT8  Reserved1886[7];
  UINT8  FeatureProbeResult;               // 1893 driver
  UINT8  FeatureProbeSecond;               // 1894 driver: always 0
  UINT8  VideoOption;                      // 1895 boot display; handed to setting 119 on key 130
  UINT8  VideoFeatureFlag;                 // 1896 driver: the video feature is reported
  UINT8  VideoLevelB;                      // 1897 brightness on battery, 0 to 15; setting 377 on key 129
  UINT8  VideoLevelA;                      // 1898 brightness on AC, 0 to 15; setting 121 on key 128
  UINT8  BatteryPresent0;                  // 1899 driver
  UINT8  BatteryPresent1;                  // 1900 driver
  UINT8  AdaptiveBrightness;               // 1901
  UINT8  BatteryChargeMode;                // 1902
  UINT8  FeatureFormSetting;               // 1903
  UINT8  ExtraFormSetting;                 // 1904
  UINT8  PlatformFeatureSetting;           // 1905
  UINT8  Reserved1906[1];
  UINT8  PlatformPairA;                    // 1907 driver
  UINT8  DockVideoOutput;                  // 1908
  UINT8  PlatformPairB;                    // 1909 driver
  UINT8  BayDevicePower;                   // 1910
  UINT8  ThermalSensorPolicy;              // 1911
  UINT8  PlatformByte281;                  // 1912 driver: copy of information byte 281
  UINT8  PlatformExtensionOption;          // 1913
  UINT8  Reserved1914[3];
  UINT8  PlatformByte280;                  // 1917 driver: copy of information byte 280
  UINT8  KeyboardBacklight;                // 1918
  UINT8  KeyboardBacklightTimeout;         // 1919
  UINT8  Reserved1920[2];
  UINT8  LiveSettingOption;                // 1922 fan mode; handed to setting 1590 on key 160
  UINT8  ExtraFormPresent;                 // 1923 driver
  UINT8  ExtraFormValueSet;                // 1924 driver
  UINT8  PlatformBit16A;                   // 1925 driver
  UINT8  PlatformBit16B;                   // 1926 driver
  UINT8  PlatformServiceMode;              // 1927
  UINT8  Setting50718Present;              // 1928 driver
  UINT8  Reserved1929[3];
  UINT8  ModeTextShown;                    // 1932 driver
  UINT8  PowerProfileLock;                 // 1933
  UINT8  ModeTextFirstChoice;              // 1934 driver
  UINT8  Reserved1935[1];
  UINT8  LogClearGate1;                    // 1936 0 = clear the system event log (key 211)
  UINT8  LogClearGate4;                    // 1937 0 = clear the power event log (key 208)
  UINT8  LogClearGate3;                    // 1938 0 = clear the thermal event log (key 210)
  UINT8  LogHasEntries1;                   // 1939 driver
  UINT8  LogHasEntries4;                   // 1940 driver
  UINT8  LogHasEntries3;                   // 1941 driver
  UINT8  LogType2Present;                  // 1942 driver
  UINT8  Reserved1943[11];
  UINT8  FeatureComboKnown;                // 1954 driver
  UINT8  Reserved1955[1];
} SETUP_DATA;

#pragma pack(pop)
