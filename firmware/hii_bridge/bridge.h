// HiiBridge.efi's state, shared by its parts: the Framework HII database
// the setup driver registers with (the core, firmware/shared/hii), and per
// Framework form set its link to the firmware's UEFI HII database: the
// translation last published, the UEFI handle, the driver handle whose
// device path and configuration access the browser reaches it through.
//
//   bridge.cpp         entry, the Framework members that record changes, publishing
//   config_access.cpp  ExtractConfig and RouteConfig over "Setup"
//   callbacks.cpp      the browser's callbacks as Framework form callbacks
//
// Everything runs in boot services on one processor. The Framework members
// work at TPL_NOTIFY or above (the driver calls them from notify functions
// too), and so does every read of the database for a publish; the UEFI
// HII database is called at the caller's level, only from the points where
// the firmware is not inside it: the bridge's Publish, the end of the
// driver phase, the boot manager's ready-to-boot, and the configuration
// access members the browser calls.
#pragma once

#include "firmware/hii_bridge/bridge_protocol.h"
#include "firmware/shared/bridge/config_text.h"
#include "firmware/shared/bridge/translate.h"
#include "firmware/shared/uefi/uefi_hii_protocols.h"
#include "services/efi_tables.h"
#include "services/ifr_opcodes.h"

namespace hii_bridge {

inline constexpr EFI_GUID kBridgeVendorGuid = GuidFromText("0B5E7A2C-93D4-4E61-8F0A-6C2D9B1E7F35");
inline constexpr CHAR16 kSetupName[] = u"Setup";

#pragma pack(push, 1)
// VenHw(kBridgeVendorGuid, the Framework handle): one per form set, so that
// the configuration routing finds each form set's access.
struct LinkPath {
  EFI_DEVICE_PATH_PROTOCOL Vendor;
  EFI_GUID Guid;
  UINT16 Handle;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(LinkPath) == 26, "");

// Changed texts up to this many are set one by one in the published
// packages; more are published as whole string packages.
inline constexpr size_t kMaxChangedTokens = 64;

struct Link {
  uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL Access;  // first: the interface pointer is the link's
  EFI_HII_HANDLE Framework;
  uefi::EFI_HII_HANDLE Uefi;  // null until the first publish
  EFI_HANDLE Driver;
  LinkPath Path;
  EFI_GUID Guid;  // the UEFI form set's and package list's
  bridge::Translation T;
  BOOLEAN FormsChanged;
  BOOLEAN StringsChanged;
  hii_core::Array<UINT16> ChangedTokens;  // since the last publish, each once
  BOOLEAN TooManyTokens;                   // more than kMaxChangedTokens: the whole packages again
  bridge::ConfigText Header;  // names "Setup" of this form set
  UINT8* Base;  // "Setup" as the browser last took it (NvDataSize bytes), or null
  // The password dialogue under way (callbacks.cpp): the exchange, or the
  // check entry's question, and what its next typed text is.
  uefi::EFI_QUESTION_ID Dialogue;
  UINT8 Expect;
};

struct Bridge {
  EFI_HANDLE Image;
  EFI_BOOT_SERVICES* Bs;
  EFI_RUNTIME_SERVICES* Rt;
  hii_core::Memory Mem;
  hii_core::Database Db;
  EFI_HII_PROTOCOL Core;  // the core's members, which the recording ones call
  hii_core::Array<Link*> Links;
  HII_BRIDGE_PROTOCOL Own;
  HII_BRIDGE_COUNTS Counts;
  const uefi::EFI_HII_DATABASE_PROTOCOL* Database;
  const uefi::EFI_HII_STRING_PROTOCOL* Strings;
  const uefi::EFI_HII_CONFIG_ROUTING_PROTOCOL* Routing;
  const uefi::EFI_FORM_BROWSER2_PROTOCOL* Browser;  // found at the first callback
  const uefi::EFI_HII_POPUP_PROTOCOL* Popup;
  BOOLEAN InCallback;  // a Framework form callback is running
  BOOLEAN InBrowser;   // a browser callback is running: its strings must stay
};
extern Bridge g;

// Raises the TPL to at least Level for its life (never lowers it).
class TplAtLeast {
 public:
  explicit TplAtLeast(EFI_TPL Level) {
    Old_ = g.Bs->RaiseTPL(TPL_HIGH_LEVEL);
    g.Bs->RestoreTPL(Old_);
    Raised_ = Old_ < Level;
    if (Raised_) (void)g.Bs->RaiseTPL(Level);
  }
  ~TplAtLeast() {
    if (Raised_) g.Bs->RestoreTPL(Old_);
  }
  TplAtLeast(const TplAtLeast&) = delete;
  TplAtLeast& operator=(const TplAtLeast&) = delete;

 private:
  EFI_TPL Old_;
  bool Raised_;
};

// A boot-services pool block, freed with the owner.
class PoolBlock {
 public:
  explicit PoolBlock(size_t Size) {
    if (IsError(g.Bs->AllocatePool(EfiBootServicesData, Size ? Size : 1, &Block_))) Block_ = nullptr;
  }
  ~PoolBlock() {
    if (Block_ != nullptr) (void)g.Bs->FreePool(Block_);  // a block of ours
  }
  PoolBlock(const PoolBlock&) = delete;
  PoolBlock& operator=(const PoolBlock&) = delete;
  UINT8* Bytes() const { return static_cast<UINT8*>(Block_); }
  bool Ok() const { return Block_ != nullptr; }

 private:
  VOID* Block_ = nullptr;
};

// Publishes every change not yet published (bridge.cpp).
VOID PublishChanges();
// The link of a UEFI configuration access interface.
inline Link* LinkOf(const uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL* Access) {
  return reinterpret_cast<Link*>(const_cast<uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL*>(Access));
}
// The Framework registration of a link, or null.
const hii_core::Registration* RegistrationOf(const Link& L);

// The GUID of the link's "Setup" (its Framework FORM_SET's).
EFI_GUID StoreGuid(const Link& L);

// "Setup" of the link's form set, NvDataSize bytes, into Out (zeros past
// a shorter variable); the attributes it has in *Attributes. NOT_FOUND
// when it does not exist.
EFI_STATUS ReadSetup(const Link& L, UINT8* Out, UINT32* Attributes);

// The configuration access members (config_access.cpp, callbacks.cpp).
EFI_STATUS EFIAPI ExtractConfig(const uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Request,
                                uefi::EFI_STRING* Progress, uefi::EFI_STRING* Results);
EFI_STATUS EFIAPI RouteConfig(const uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL* This, const CHAR16* Configuration,
                              uefi::EFI_STRING* Progress);
EFI_STATUS EFIAPI Callback(const uefi::EFI_HII_CONFIG_ACCESS_PROTOCOL* This, uefi::EFI_BROWSER_ACTION Action,
                           uefi::EFI_QUESTION_ID QuestionId, UINT8 Type, uefi::EFI_IFR_TYPE_VALUE* Value,
                           uefi::EFI_BROWSER_ACTION_REQUEST* ActionRequest);

}  // namespace hii_bridge
