// The password page through the key-range dispatcher, as the browser calls
// it: the slot bytes the refresh writes, the status line, the letters of
// the set, change and verify exchange, what reaches the password service,
// and that no typed password outlives its use.
//
// Most tests talk to the built-in notebook's password service (cheap hash
// costs); those that must see or steer every request register a service of
// their own behind the dispatcher instead (FakeService).
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "services/platform_protocols.h"
#include "services/security_protocols.h"
#include "hii_lookup_fault.h"
#include "in_process_driver.h"
#include "page_test_support.h"
#include "pages/passwords.h"
#include "sim/browser/settings_log.h"
#include "sim/platform/password_service.h"
#include "sim/platform/service_dispatch.h"

namespace {

using page_test::PageBoot;
using sim::browser::CallbackAnswer;

// Six slots of three bytes each give 18 bytes, so the slot block runs from 1733 up to, not
// including, 1751. Byte 1800 lies apart from it and repeats A1's third byte, 1735, whenever a
// refresh lists A1.
constexpr size_t kSlotBytes = 1733, kSlotBytesEnd = 1751, kA1NotSetCopy = 1800, kMirroredOption = 1765;
// Both ends are meant half-open: 1664 to 1727 is 64 bytes, checked to stay untouched while
// passwords are typed.
constexpr size_t kPasswordAnswerField = 1664, kPasswordAnswerFieldEnd = 1728;

// Found, missing, not set of the six slots in record order (A1, A0, B0,
// B1, B3, B2), as the form sets' defaults give them.
const std::vector<uint8_t> kDefaultSlotBytes = {1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};

// Patch() hands this cost to the built-in service, and the one test that seeds an installed
// password hashes it with the same value. Low numbers keep each hash quick.
const sim::PasswordHashCost kCheapCost{1, 8};

// Cuts the 18 slot bytes out of a whole record, so slot n starts at 3 * n in the result. The
// iterators are unchecked: the record must have at least 1751 bytes, which an empty result of
// Setup() has not.
std::vector<uint8_t> SlotBytes(const std::vector<uint8_t>& setup) {
  return {setup.begin() + kSlotBytes, setup.begin() + kSlotBytesEnd};
}

// Folds an answer into one word so that a whole exchange can be compared as a string. The order of
// the checks matters: a callback can be reached without returning a packet, and a packet can come
// without a letter.
std::string Letter(const CallbackAnswer& a) {
  if (!a.reached) return "unreached";
  if (!a.packet) return "no packet";
  return a.letter ? std::string(1, char(*a.letter)) : "no letter";
}

// An object is merged over the built-in service section, so its entries stay unless the test
// replaces them. A null is passed on as null, which makes the merge patch remove the section;
// adding the hash cost to it would turn it back into an object.
nlohmann::json Patch(nlohmann::json service) {
  if (!service.is_null()) service["hash_cost"] = {{"operations", kCheapCost.operations}, {"memory_kib", kCheapCost.memory_kib}};
  return {{"password_service", service}};
}

// ---------------------------------------------------------------------------
// A password service of the test's own: answers as told, records every
// request with the texts it was handed and where they lay.
// ---------------------------------------------------------------------------
struct FakeEntry {
  // The place of an entry in the list is the index the service is asked for. Class and position
  // together select a slot, so {A, 0, 1} is slot A0 with a password installed; a state of 0 means
  // none.
  EFI_GUID cls;
  uint64_t position = 0;
  uint64_t state = 0;
  bool info_fails = false;
};

// The texts are copied during the request, because the driver wipes its buffers afterwards. The
// raw addresses are kept beside them so that a test can look at the same memory later and find it
// zeroed.
struct SeenRequest {
  uint32_t function = 0;
  uint64_t index = 0;
  std::string text, old_text, new_text;
  const CHAR8* text_at = nullptr;
  const CHAR8* old_at = nullptr;
  const CHAR8* new_at = nullptr;
};

// Entries, count and statuses may be changed between signals or keys; the next request sees the
// new values. When set, `count` overrides the true number of entries, which lets a test report
// more than exist.
struct FakeService {
  std::vector<FakeEntry> entries;
  std::optional<uint64_t> count;
  EFI_STATUS change_status = EFI_SUCCESS;
  EFI_STATUS verify_status = EFI_SUCCESS;
  std::vector<SeenRequest> seen;

  // Stands in for the service behind the dispatcher. It checks what the caller must have prepared,
  // fills the output the function calls for, and records the request whether or not it succeeds,
  // so refused calls are counted too.
  EFI_STATUS Answer(void* raw) {
    auto& r = *static_cast<PasswordRequest*>(raw);
    SeenRequest s;
    s.function = r.Function;
    s.index = r.Index;
    EFI_STATUS status = EFI_SUCCESS;
    switch (r.Function) {
      case kPasswordFunctionEntryCount:
        *static_cast<UINT64*>(r.Data) = count.value_or(entries.size());
        break;
      case kPasswordFunctionEntryInfo:
        // An index past the list fails just like an unreadable entry. That bounds the walk when
        // `count` claims more entries than the list holds.
        if (r.Index >= entries.size() || entries[r.Index].info_fails) {
          status = EFI_NOT_FOUND;
        } else {
          auto* info = static_cast<PasswordEntryInfo*>(r.Data);
          EXPECT_EQ(*info->BufferSize, 1024u);
          *info->ClassGuid = entries[r.Index].cls;
          *info->Position = entries[r.Index].position;
          // Fills the outputs the pages have no use for with a recognisable pattern rather than
          // leaving them alone, so the caller has to supply real room behind every one of these
          // pointers.
          for (VOID* out : info->Unused) std::memset(out, 0xA5, 8);  // each has 8 bytes of room
          std::memset(info->Buffer, 'n', 1024);
        }
        break;
      case kPasswordFunctionState:
        // The state is read as a full 64-bit word, so a leftover value would be taken for a
        // password state if the service wrote nothing.
        EXPECT_EQ(*static_cast<UINT64*>(r.Data), 0u) << "the state word is cleared before the call";
        if (r.Index >= entries.size()) status = EFI_NOT_FOUND;
        else *static_cast<UINT64*>(r.Data) = entries[r.Index].state;
        break;
      case kPasswordFunctionVerify:
        s.text_at = static_cast<const CHAR8*>(r.Data);
        // Copies up to the terminating zero, so the driver has to hand over a terminated 8-bit
        // string.
        s.text = s.text_at;
        status = verify_status;
        break;
      case kPasswordFunctionChange: {
        const auto* c = static_cast<const PasswordChangeRequest*>(r.Data);
        EXPECT_EQ(c->Zero, 0u);
        s.old_at = c->OldPassword;
        s.new_at = c->NewPassword;
        s.old_text = c->OldPassword;
        s.new_text = c->NewPassword;
        status = change_status;
        break;
      }
      default:
        status = EFI_UNSUPPORTED;
    }
    // Checked before the status is overwritten below. With this preset, a request that no service
    // picks up still reads as a failure.
    EXPECT_EQ(r.Status, EFI_NOT_FOUND) << "the caller presets NOT_FOUND";
    // The result goes out twice, in the request and as the return value, so both ways of reading
    // it agree.
    r.Status = status;
    seen.push_back(s);
    return status;
  }

  std::vector<SeenRequest> Of(uint32_t function) const {
    std::vector<SeenRequest> out;
    for (const SeenRequest& s : seen)
      if (s.function == function) out.push_back(s);
    return out;
  }
};

// Each test boots one of two machines: the notebook with its own service, or one where `fake_`
// answers. Keys then go through the browser to the form set of class 1, and the results are read
// from the letters, the stored record or the recorded requests.
class PasswordPage : public ::testing::Test {
 protected:
  // The built-in notebook with its password service as the patch leaves it.
  void BootNotebook(nlohmann::json service = nlohmann::json::object()) {
    b_ = std::make_unique<PageBoot>(Patch(std::move(service)).dump());
  }
  // The built-in notebook whose password service is `fake` (nothing
  // signals the state event group until the test does).
  void BootWithFake(nlohmann::json extra = nlohmann::json::object()) {
    // The null removes the built-in service, leaving its GUID free for the fake. `extra` is merged
    // into the patch, not into the profile, so a null member in it would vanish here instead of
    // removing a section.
    nlohmann::json patch = Patch(nullptr);
    patch.merge_patch(extra);
    // Powers on without running the driver, since the service must be registered before the
    // driver's entry point gets to run.
    b_ = std::make_unique<PageBoot>(patch.dump(), false);
    b_->PowerOn();
    if (auto* dispatcher = b_->boot().Component<sim::ServiceDispatchComponent>())
      dispatcher->RegisterService(kPasswordServiceGuid, "test service", [this](void* r) { return fake_.Answer(r); });
    b_->Run();
  }
  // Raises the event group that makes the driver refresh its slots. With the fake service no
  // password key is answered until this has been called once.
  void Signal() { b_->boot().SignalEventGroup(kPasswordStateEventGuid); }
  CallbackAnswer Key(UINT16 key, std::u16string_view text = {}) {
    return b_->Browser().Callback(b_->Handle(1), key, text);
  }
  // Presses the keys in the given order on the same boot and joins the answers with blanks, for
  // example "no letter S" for a new text followed by a matching confirm. Texts typed by earlier
  // calls still count, since the driver keeps the exchange between keys.
  std::string Letters(std::initializer_list<std::pair<UINT16, std::u16string>> keys) {
    std::string out;
    for (const auto& [key, text] : keys) out += (out.empty() ? "" : " ") + Letter(Key(key, text));
    return out;
  }
  // Only for boots that kept the built-in service: the component pointer is followed unchecked,
  // and after BootWithFake() or a null patch there is none.
  sim::PasswordServiceComponent& Service() { return *b_->boot().Component<sim::PasswordServiceComponent>(); }
  // Counts over the whole boot, so a test that cares about one exchange takes the number before it
  // and compares.
  size_t ChangeRequests() {
    size_t n = 0;
    for (const auto& c : Service().Calls()) n += c.function == kPasswordFunctionChange;
    return n;
  }
  std::string French(STRING_REF token) {
    return sim::Ucs2ToUtf8(b_->Hii().String(b_->Handle(1), token, u"fra").value_or(u"<none>"));
  }

  std::unique_ptr<PageBoot> b_;
  FakeService fake_;
};

// The second member is the position and the state is left at 0, so these three are listed without
// a password.
const FakeEntry kA1{kPasswordClassAGuid, 1}, kA0{kPasswordClassAGuid, 0}, kB0{kPasswordClassBGuid, 0};

// ---------------------------------------------------------------------------
// When the keys are answered
// ---------------------------------------------------------------------------

TEST_F(PasswordPage, Keys33To114AreUnansweredBeforeTheFirstSignal) {
  // With no signals from the service itself, the test decides when the first one comes. Keys 33
  // and 114 are tried as well as keys in between, and none may answer early.
  BootNotebook({{"state_signals", 0}});
  for (UINT16 key : {33, 35, 36, 50, 114}) EXPECT_EQ(Letter(Key(key, u"x")), "no packet") << key;
  Signal();
  EXPECT_EQ(Letter(Key(33, u"x")), "no letter");
  EXPECT_EQ(Letter(Key(36, u"x")), "A");
}

TEST_F(PasswordPage, CurrentNewAndKeysOutsideTheGroupsAnswerWithoutALetter) {
  BootNotebook();
  for (UINT16 key : {33, 34, 40, 99, 113}) EXPECT_EQ(Letter(Key(key, u"text")), "no letter") << key;
}

// ---------------------------------------------------------------------------
// The exchange, with the notebook's password service
// ---------------------------------------------------------------------------

TEST_F(PasswordPage, SetVerifyAndChangeASupervisorPassword) {
  BootNotebook();
  // No current text is typed: with no password installed yet, the service accepts the empty one
  // that is sent in its place.
  EXPECT_EQ(Letters({{34, u"first secret"}, {35, u"first secret"}}), "no letter S");
  EXPECT_TRUE(Service().Installed(0));
  // The service signalled after the change: the slot now has a password.
  EXPECT_EQ(b_->Setup()[1735], 0) << "A1 not set";
  EXPECT_EQ(b_->Setup()[kA1NotSetCopy], 0);
  // The second text differs only in the case of its last letter, and the third is empty; neither
  // may verify.
  EXPECT_EQ(Letters({{36, u"first secret"}, {36, u"first secreT"}, {36, u""}}), "U A A");
  // Now that a password exists, the exchange has to begin with key 33 and the right current text.
  EXPECT_EQ(Letters({{33, u"first secret"}, {34, u"second"}, {35, u"second"}}), "no letter no letter S");
  EXPECT_EQ(Letters({{36, u"first secret"}, {36, u"second"}}), "A U");
}

TEST_F(PasswordPage, AMismatchAnswersIAndSendsNothing) {
  BootNotebook();
  const size_t before = ChangeRequests();
  EXPECT_EQ(Letters({{34, u"one"}, {35, u"two"}}), "no letter I");
  EXPECT_EQ(ChangeRequests(), before);
  EXPECT_FALSE(Service().Installed(0));
}

TEST_F(PasswordPage, AWrongCurrentPasswordIsRefusedWithF) {
  // A merge patch replaces arrays as a whole, so this is the only entry of the service: A1 with
  // "right" already installed.
  BootNotebook({{"entries", nlohmann::json::array({nlohmann::json{
                                {"class", "A"}, {"position", 1}, {"hash", sim::HashPassword("right", kCheapCost)}}})}});
  EXPECT_EQ(Letters({{33, u"wrong"}, {34, u"new"}, {35, u"new"}}), "no letter no letter F");
  EXPECT_EQ(Letters({{36, u"right"}}), "U") << "the password did not change";
  // Without a current key since the last confirm the change goes with an
  // empty current text, which does not verify either.
  EXPECT_EQ(Letters({{34, u"new"}, {35, u"new"}}), "no letter F");
}

TEST_F(PasswordPage, AnUnreachableServiceAnswersAForVerifyAndFForChange) {
  BootNotebook(nullptr);  // a dispatcher, but no password service behind it
  // With the service section removed, the test raises the event itself; otherwise the keys would
  // answer "no packet" and the letters could not be seen.
  Signal();
  EXPECT_EQ(Letters({{36, u"anything"}, {34, u"n"}, {35, u"n"}}), "A no letter F");
}

// ---------------------------------------------------------------------------
// What reaches the service
// ---------------------------------------------------------------------------

TEST_F(PasswordPage, AChangeSendsTheSlotsIndexAndBothTextsAsEightBitText) {
  // The order differs from the slot order of the record on purpose. A0 sits at index 1 both here
  // and in the record, but A1, first in the record, is at 2.
  fake_.entries = {kB0, kA0, kA1};
  BootWithFake();
  Signal();
  // Keys 48, 49 and 50 are current, new and confirm of slot A0, as 33, 34 and 35 are for A1.
  EXPECT_EQ(Letters({{48, u"old-user"}, {49, u"new-user"}, {50, u"new-user"}}), "no letter no letter S");
  const auto changes = fake_.Of(kPasswordFunctionChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].index, 1u) << "A0 was listed second";
  EXPECT_EQ(changes[0].old_text, "old-user");
  EXPECT_EQ(changes[0].new_text, "new-user");
}

TEST_F(PasswordPage, AChangeWithoutACurrentKeySendsAnEmptyCurrentText) {
  fake_.entries = {kA1, kA0};
  BootWithFake();
  Signal();
  EXPECT_EQ(Letters({{49, u"user"}, {50, u"user"}}), "no letter S");
  const auto changes = fake_.Of(kPasswordFunctionChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].old_text, "");
  EXPECT_EQ(changes[0].new_text, "user");
}

TEST_F(PasswordPage, TheServicesAnswerDecidesTheLetter) {
  fake_.entries = {kA1};
  BootWithFake();
  Signal();
  // Status 1 has no error bit and is only a warning in UEFI terms, yet it must not count as
  // success. A change can answer three letters, a verify only two, so an invalid parameter gives
  // "I" for one and "A" for the other.
  const std::pair<EFI_STATUS, const char*> cases[] = {
      {EFI_SUCCESS, "S"}, {EFI_INVALID_PARAMETER, "I"}, {EFI_ACCESS_DENIED, "F"}, {EFI_DEVICE_ERROR, "F"}, {1, "F"}};
  for (const auto& [status, letter] : cases) {
    fake_.change_status = status;
    fake_.verify_status = status;
    EXPECT_EQ(Letters({{34, u"p"}, {35, u"p"}}), std::string("no letter ") + letter) << status;
    EXPECT_EQ(Letter(Key(36, u"p")), status == EFI_SUCCESS ? "U" : "A") << status;
  }
}

TEST_F(PasswordPage, ASlotNeverListedIsAddressedWithIndex255) {
  // Neither A1, addressed by key 36, nor the slot of keys 64 to 66 is in this list. The requests
  // still go out, carrying 255 where the index would be.
  fake_.entries = {kA0};
  BootWithFake();
  Signal();
  (void)Letters({{36, u"x"}, {64, u"c"}, {65, u"n"}, {66, u"n"}});
  ASSERT_EQ(fake_.Of(kPasswordFunctionVerify).size(), 1u);
  EXPECT_EQ(fake_.Of(kPasswordFunctionVerify)[0].index, 255u);
  ASSERT_EQ(fake_.Of(kPasswordFunctionChange).size(), 1u);
  EXPECT_EQ(fake_.Of(kPasswordFunctionChange)[0].index, 255u);
}

// `sent` tells whether the text may reach the service; the expected letters and request counts all
// follow from it.
struct FitCase {
  const char* what;
  std::u16string text;
  bool sent;
};

// A password that does not fit the 32-byte buffers is refused, never cut:
// the change answers "I" and the verify "A", and nothing is sent.
TEST_F(PasswordPage, TextsThatDoNotFitAreRefusedNotCut) {
  fake_.entries = {kA1};
  BootWithFake();
  Signal();
  const FitCase cases[] = {
      {"31 characters fit", std::u16string(31, u'p'), true},
      {"32 characters do not", std::u16string(32, u'p'), false},
      {"256 characters (0 modulo 256)", std::u16string(256, u'p'), false},
      {"a character beyond 8 bits", u"pass\u0141", false},
      {"one whose low byte is zero", u"\u0100secret", false},
      {"8-bit characters", u"caf\u00e9", true},
  };
  for (const FitCase& c : cases) {
    for (bool in_current : {true, false}) {
      fake_.seen.clear();
      const std::string letters = in_current ? Letters({{33, c.text}, {34, u"new"}, {35, u"new"}})
                                             : Letters({{33, u"cur"}, {34, c.text}, {35, c.text}});
      EXPECT_EQ(letters, std::string("no letter no letter ") + (c.sent ? "S" : "I")) << c.what << (in_current ? ", current" : ", new");
      EXPECT_EQ(fake_.Of(kPasswordFunctionChange).size(), c.sent ? 1u : 0u) << c.what;
    }
    fake_.seen.clear();
    EXPECT_EQ(Letter(Key(36, c.text)), c.sent ? "U" : "A") << c.what;
    ASSERT_EQ(fake_.Of(kPasswordFunctionVerify).size(), c.sent ? 1u : 0u) << c.what;
    if (c.sent) EXPECT_EQ(fake_.Of(kPasswordFunctionVerify)[0].text.size(), c.text.size()) << c.what;
  }
  // A refusal ends with its exchange: the next one is sent.
  EXPECT_EQ(Letters({{34, std::u16string(40, u'p')}, {35, u"x"}, {34, u"ok"}, {35, u"ok"}}), "no letter I no letter S");
}

// ---------------------------------------------------------------------------
// No password outlives its use
// ---------------------------------------------------------------------------

TEST_F(PasswordPage, EveryEightBitCopyIsWipedRightAfterItsRequest) {
  fake_.entries = {kA1};
  BootWithFake();
  Signal();
  (void)Letters({{33, u"current-secret"}, {34, u"new-secret"}, {35, u"new-secret"}, {36, u"checked-secret"}});
  // at(0) throws when a request is missing, so the test ends before any recorded address is read.
  const auto change = fake_.Of(kPasswordFunctionChange).at(0);
  const auto verify = fake_.Of(kPasswordFunctionVerify).at(0);
  EXPECT_EQ(change.old_text, "current-secret");
  EXPECT_EQ(verify.text, "checked-secret");
  // The copies lie in the driver's own memory, which stays loaded for the
  // boot: all 32 bytes of each are zero now.
  for (const CHAR8* at : {change.old_at, change.new_at, verify.text_at})
    for (size_t i = 0; i < 32; ++i) ASSERT_EQ(at[i], 0) << "byte " << i;
}

TEST_F(PasswordPage, CurrentNewAndConfirmAreWipedAfterEveryConfirmKey) {
  fake_.entries = {kA1};
  BootWithFake();
  Signal();
  (void)Letters({{33, u"current"}, {34, u"new"}, {35, u"new"}});
  // A second confirm with nothing typed: New and Current are empty now, so
  // the two empty texts match and an empty change goes out.
  EXPECT_EQ(Letters({{35, u""}}), "S");
  const auto changes = fake_.Of(kPasswordFunctionChange);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].old_text, "");
  EXPECT_EQ(changes[1].new_text, "");
  // After a mismatch too.
  (void)Letters({{33, u"current"}, {34, u"new"}, {35, u"other"}});
  (void)Letters({{35, u""}});
  // The mismatch sent nothing, and the empty confirm after it matches an emptied New. Its request
  // would carry "current" here had the Current text survived.
  EXPECT_EQ(fake_.Of(kPasswordFunctionChange).back().old_text, "");
}

TEST_F(PasswordPage, AKeyAnsweredWithoutTheHiiProtocolStillEndsOrSpoilsItsExchange) {
  fake_.entries = {kA1};
  BootWithFake();
  Signal();
  // The fault object lives for this one key press only, so the keys before and after it are
  // answered normally.
  auto unanswered = [&](UINT16 key, std::u16string_view text) {
    page_test::HiiLookupFault fault(b_->boot(), 1);
    return Letter(Key(key, text));
  };
  // A confirm key that finds no HII protocol sends nothing, and the texts
  // typed for it are gone all the same: the next confirm matches an empty
  // New and sends an empty current text.
  (void)Letters({{33, u"current"}, {34, u"new"}});
  EXPECT_EQ(unanswered(35, u"new"), "no packet");
  EXPECT_TRUE(fake_.Of(kPasswordFunctionChange).empty());
  EXPECT_EQ(Letters({{35, u""}}), "S");
  ASSERT_EQ(fake_.Of(kPasswordFunctionChange).size(), 1u);
  EXPECT_EQ(fake_.Of(kPasswordFunctionChange)[0].old_text, "");
  // A current or new text that was dropped: its confirm sends nothing.
  for (UINT16 dropped : {33, 34}) {
    fake_.seen.clear();
    (void)Letters({{33, u"current"}, {34, u"new"}});
    // The confirm text equals the New text typed before, so without the spoiling rule the change
    // would go out with the older text in place of the dropped "other".
    EXPECT_EQ(unanswered(dropped, u"other"), "no packet") << dropped;
    EXPECT_EQ(Letters({{35, u"new"}}), "I") << dropped;
    EXPECT_TRUE(fake_.Of(kPasswordFunctionChange).empty()) << dropped;
  }
}

// Key 36 falls between new and confirm of the same slot. Were its text kept with those of the
// exchange, the change would carry "checked" or fail to match.
TEST_F(PasswordPage, AVerifyLeavesTheExchangeUnderWayAlone) {
  fake_.entries = {kA1};
  BootWithFake();
  Signal();
  (void)Letters({{33, u"cur"}, {34, u"new"}, {36, u"checked"}, {35, u"new"}});
  const auto changes = fake_.Of(kPasswordFunctionChange);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].old_text, "cur");
  EXPECT_EQ(changes[0].new_text, "new");
}

TEST_F(PasswordPage, TheAnswerFieldOfThePasswordQuestionsNeverHoldsATypedPassword) {
  BootNotebook();
  auto& working = b_->Browser().SetupCopy(*b_->Browser().FormSet(b_->Handle(1)));
  // Taken as a copy, because `working` refers to the browser's live data and would change along
  // with it.
  const std::vector<uint8_t> field_before(working.data.begin() + kPasswordAnswerField,
                                          working.data.begin() + kPasswordAnswerFieldEnd);
  const auto stored_before = b_->Setup();
  EXPECT_EQ(Letters({{34, u"typed-one"}, {35, u"typed-one"}, {36, u"typed-one"},
                     {33, u"typed-one"}, {34, u"typed-two"}, {35, u"typed-two"}, {36, u"typed-two"}}),
            "no letter S U no letter no letter S U");
  // Saving carries the working copy into the stored record, so a password left in the answer field
  // would now show up in both places compared below.
  b_->Browser().Save();
  const auto stored = b_->Setup();
  const auto& data = b_->Browser().SetupCopy(*b_->Browser().FormSet(b_->Handle(1))).data;
  for (size_t i = kPasswordAnswerField; i < kPasswordAnswerFieldEnd; ++i) {
    EXPECT_EQ(stored[i], stored_before[i]) << "stored byte " << i;
    EXPECT_EQ(data[i], field_before[i - kPasswordAnswerField]) << "working byte " << i;
  }
}

// ---------------------------------------------------------------------------
// The refresh
// ---------------------------------------------------------------------------

TEST_F(PasswordPage, ARefreshWritesTheListedSlotsOverTheDefaults) {
  // B3 and A0 have a password, A1 and B0 have none, and B1 and B2 are not listed and must keep
  // their default bytes.
  fake_.entries = {kA1, {kPasswordClassAGuid, 0, 1}, kB0, {kPasswordClassBGuid, 3, 1}};
  BootWithFake();
  Signal();
  std::vector<uint8_t> expected = kDefaultSlotBytes;
  // Writes found, not missing and the given third byte for slot n. For B3, n is 4 because B3 comes
  // before B2 in the record, which puts its bytes at 1745 to 1747.
  auto slot = [&](size_t n, uint8_t not_set) {
    expected[3 * n] = 1, expected[3 * n + 1] = 0, expected[3 * n + 2] = not_set;
  };
  slot(0, 1);  // A1, no password
  slot(1, 0);  // A0, installed
  slot(2, 1);  // B0
  slot(4, 0);  // B3 has the fifth block
  EXPECT_EQ(SlotBytes(b_->Setup()), expected);
  EXPECT_EQ(b_->Setup()[kA1NotSetCopy], 1);
}

TEST_F(PasswordPage, TheStatusLineIsComposedWhenA1IsListed) {
  // A1 comes first: A0 has no index yet, so the first line says
  // Administrator although A0 has a password; the second refresh knows it.
  fake_.entries = {kA1, {kPasswordClassAGuid, 0, 1}, kB0};
  BootWithFake();
  Signal();
  EXPECT_EQ(b_->Text(1, 1015), "Setup Access Level: Administrator");
  EXPECT_EQ(French(1015), "Setup Access Level: Administrator") << "written for every language";
  Signal();
  EXPECT_EQ(b_->Text(1, 1015), "Setup Access Level: User");
  // Both slots now have a password. The line reads User only while A0 has one and A1 has none.
  fake_.entries[0].state = 1;
  Signal();
  EXPECT_EQ(b_->Text(1, 1015), "Setup Access Level: Administrator");
}

TEST_F(PasswordPage, OnlyB0InstalledMakesTheStatusLineSayUser) {
  // B0 listed after A1, so the second refresh knows its index.
  fake_.entries = {kA1, kA0, {kPasswordClassBGuid, 0, 1}};
  BootWithFake();
  Signal();
  Signal();
  EXPECT_EQ(b_->Text(1, 1015), "Setup Access Level: User");
  fake_.entries[2].state = 0;
  Signal();
  EXPECT_EQ(b_->Text(1, 1015), "Setup Access Level: Administrator") << "with no password at all";
}

TEST_F(PasswordPage, AServiceWithoutEntriesLeavesTheDefaultsAndTheStatusLine) {
  BootWithFake();
  Signal();
  EXPECT_EQ(SlotBytes(b_->Setup()), kDefaultSlotBytes);
  // The French text is still the form set's own, which shows that no line was composed: a composed
  // one replaces the text in every language.
  EXPECT_EQ(French(1015), "Niveau d'accès au setup : administrateur") << "the form set's own text";
}

TEST_F(PasswordPage, Byte1800KeepsItsValueWhenA1IsNotListed) {
  fake_.entries = {kA1};
  BootWithFake();
  Signal();
  ASSERT_EQ(b_->Setup()[kA1NotSetCopy], 1);
  fake_.entries = {kA0};
  Signal();
  // The two places differ now: A1's own third byte goes back to its default 0, while the copy at
  // 1800 keeps the 1 of the earlier refresh.
  EXPECT_EQ(b_->Setup()[kA1NotSetCopy], 1);
  EXPECT_EQ(SlotBytes(b_->Setup())[0], 1) << "A1 back to its defaults";
  EXPECT_EQ(SlotBytes(b_->Setup())[1], 1);
  EXPECT_EQ(SlotBytes(b_->Setup())[2], 0);
}

TEST_F(PasswordPage, ServiceIndicesSurviveARefreshThatDoesNotListTheSlot) {
  // The first and third entries have a known class but no matching slot position, the second a
  // matching position under an unknown class. A1 comes last, at index 3.
  fake_.entries = {{kPasswordClassBGuid, 9}, {EFI_GUID{1, 2, 3, {4}}, 1}, {kPasswordClassAGuid, 2}, kA1};
  BootWithFake();
  Signal();
  fake_.entries.clear();
  Signal();
  EXPECT_EQ(SlotBytes(b_->Setup()), kDefaultSlotBytes) << "unknown classes and positions select nothing";
  (void)Key(36, u"x");
  ASSERT_EQ(fake_.Of(kPasswordFunctionVerify).size(), 1u);
  // The index learned in the first refresh is still used after the empty one; a forgotten slot
  // would have sent 255.
  EXPECT_EQ(fake_.Of(kPasswordFunctionVerify)[0].index, 3u);
}

TEST_F(PasswordPage, EntriesThatCannotBeReadAreSkippedAndAFailedStateCountsAsNoPassword) {
  // A1 is counted and would report a password, but its info request fails. The refresh has to move
  // on and still take A0 at index 1.
  fake_.entries = {{kPasswordClassAGuid, 1, 1, true}, kA0};
  BootWithFake();
  Signal();
  const auto slots = SlotBytes(b_->Setup());
  EXPECT_EQ(std::vector<uint8_t>(slots.begin(), slots.begin() + 3), (std::vector<uint8_t>{1, 1, 0})) << "A1 skipped";
  EXPECT_EQ(std::vector<uint8_t>(slots.begin() + 3, slots.begin() + 6), (std::vector<uint8_t>{1, 0, 1}));
}

TEST_F(PasswordPage, AnImpossibleCountIsNotWalkedToItsEnd) {
  // The largest 64-bit value, so a loop that trusted the count would practically never end.
  fake_.count = ~uint64_t(0);
  fake_.entries = {kA1};
  BootWithFake();
  Signal();
  EXPECT_EQ(fake_.Of(kPasswordFunctionEntryInfo).size(), 255u) << "entries 0 to 254; 255 stands for none";
  EXPECT_EQ(SlotBytes(b_->Setup())[0], 1);
  EXPECT_EQ(SlotBytes(b_->Setup())[1], 0) << "the real entry was still found";
}

TEST_F(PasswordPage, ManySignalsFillTheRegistryAndChangeNothing) {
  fake_.entries = {kA1};
  BootWithFake();
  // Each signal runs the refresh again. Afterwards an exchange must still work, and key 144, which
  // is no password key, must still get its own answer.
  for (int i = 0; i < 30; ++i) Signal();
  EXPECT_EQ(Letters({{34, u"p"}, {35, u"p"}}), "no letter S");
  EXPECT_EQ(Letter(Key(144, u"TAG")), "V") << "ranges registered before still answer";
  EXPECT_EQ(SlotBytes(b_->Setup())[0], 1);
}

TEST_F(PasswordPage, ASetupRecordThatCannotBeReadIsNotWrittenBack) {
  // 8192 hex digits make a record of 4096 bytes, more than the 1956 the driver's record has.
  BootWithFake({{"variables", nlohmann::json::array({nlohmann::json{{"name", "Setup"},
                                                                      {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
                                                                      {"attributes", 7},
                                                                      {"data", std::string(2 * 4096, '5')}}})}});
  // Setting the list after the boot is early enough, since nothing asks the fake for entries
  // before the signal.
  fake_.entries = {kA1};
  const size_t writes_before = b_->boot().SetVariableCalls().size();
  Signal();
  // Looks at every write since power-on, so the driver's own boot must have left the oversized
  // record alone too. The count below then shows that the signal caused no write of any variable.
  for (const auto& call : b_->boot().SetVariableCalls()) EXPECT_NE(call.name, u"Setup");
  EXPECT_EQ(b_->boot().SetVariableCalls().size(), writes_before);
  EXPECT_EQ(b_->Setup().size(), 4096u);
  // The slots were still enumerated: the verify goes to A1's index.
  (void)Key(36, u"x");
  EXPECT_EQ(fake_.Of(kPasswordFunctionVerify).at(0).index, 0u);
}

TEST_F(PasswordPage, AShortStoredRecordReadsAsExtendedWithZeros) {
  fake_.entries = {kA1};
  BootWithFake();
  // Replaces the record after the boot, so it is the refresh that meets the short one and has to
  // write it back at full length.
  b_->machine().variables().Put({u"Setup", kSetupVariableGuid, 7, std::vector<uint8_t>(100, 0x77)});
  Signal();
  const auto setup = b_->Setup();
  ASSERT_EQ(setup.size(), page_test::kSetupSize);
  for (size_t i = 0; i < setup.size(); ++i) {
    if (i >= kSlotBytes && i < kSlotBytesEnd) continue;
    // The first 100 bytes keep their 0x77 and the rest reads as zero. Byte 1800 is the exception
    // outside the slots: A1 is listed without a password, so the refresh sets it to 1.
    ASSERT_EQ(setup[i], i < 100 ? 0x77 : (i == kA1NotSetCopy ? 1 : 0)) << "byte " << i;
  }
}

// ---------------------------------------------------------------------------
// Key 115
// ---------------------------------------------------------------------------

TEST_F(PasswordPage, Key115PushesTheWorkingCopysByteToSetting9284) {
  BootNotebook();
  // The stored byte is 0, so a 1 arriving at the setting can only have come from the working copy.
  ASSERT_EQ(b_->Setup()[kMirroredOption], 0);
  auto& working = b_->Browser().SetupCopy(*b_->Browser().FormSet(b_->Handle(1)));
  working.data[kMirroredOption] = 1;  // edited, not saved
  EXPECT_EQ(Letter(Key(115)), "no packet");
  const auto writes = sim::browser::SettingWrites(b_->boot());
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().id, 9284);
  EXPECT_EQ(writes.back().value, std::vector<uint8_t>{1});
}

// A call without a working copy (no data array, or one without its map)
// hands nothing on and still answers success.
TEST(PasswordPageKey115, WithoutAWorkingCopyNothingIsHandedOn) {
  PageBoot b;
  page_test::InProcessDriver driver(b.boot());
  // Counted after the boot, because the boot may write settings of its own; only a difference from
  // here on matters.
  const size_t writes = sim::browser::SettingWrites(b.boot()).size();
  // The array exists but its map pointer is null, the second way for a call to come without a
  // working copy.
  EFI_IFR_DATA_ARRAY no_map{nullptr, 1, 0};
  EXPECT_EQ(driver.Call([&] { return MirrorOptionCallback(nullptr, 115, nullptr, nullptr); }), EFI_SUCCESS);
  EXPECT_EQ(driver.Call([&] { return MirrorOptionCallback(nullptr, 115, &no_map, nullptr); }), EFI_SUCCESS);
  EXPECT_EQ(sim::browser::SettingWrites(b.boot()).size(), writes);
}

TEST_F(PasswordPage, WithoutTheSettingStoreThePageHasNoCallbacks) {
  BootNotebook();
  // A whole new machine replaces the first boot. The password service is still in its profile, yet
  // key 35 goes unanswered along with 115: the page's keys as a group depend on the setting store.
  b_ = std::make_unique<PageBoot>(R"({"setting_store": null})");
  EXPECT_EQ(Letter(Key(115)), "no packet");
  EXPECT_EQ(Letter(Key(35, u"x")), "no packet");
}

}  // namespace
