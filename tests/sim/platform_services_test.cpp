// The setting store and the service dispatcher, called through their
// protocols as the driver calls them.
#include <gtest/gtest.h>

#include <cstring>

#include "common/file_faults.h"
#include "common/temp_dir.h"
#include "services/guids.h"
#include "sim/machine.h"
#include "sim/platform/firmware_components.h"
#include "sim/platform/service_dispatch.h"
#include "sim/platform/setting_store.h"

namespace {

using sim::browser::SettingOp;

sim::Profile WithSettings(const char* values_json) {
  nlohmann::json doc = sim::DefaultProfileJson();
  doc["setting_store"] = nlohmann::json::parse(values_json);
  return sim::ProfileFromJson(doc, "<test>");
}

SettingStoreProtocol* Store(sim::Boot& boot) {
  return static_cast<SettingStoreProtocol*>(boot.protocols().Find(kSettingStoreProtocolGuid));
}

TEST(SettingStore, GetAnswersTheProfilesValuesWithUefiSizeSemantics) {
  sim::Machine machine(sim::MachineOptions{{}, WithSettings(R"({"values": {"1219": "01020304"}})"),
                                           sim::DefaultDriverModule()});
  sim::Boot& boot = machine.PowerOn();
  SettingStoreProtocol* store = Store(boot);
  ASSERT_NE(store, nullptr);

  UINT8 value[8] = {};
  UINTN size = 8;
  EXPECT_EQ(store->Get(store, 1219, &kSettingNamespaceGuid, &size, value), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(0, std::memcmp(value, "\x01\x02\x03\x04", 4));

  size = 2;
  EXPECT_EQ(store->Get(store, 1219, &kSettingNamespaceGuid, &size, value), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u) << "the size needed";
  size = 8;
  EXPECT_EQ(store->Get(store, 64, &kSettingNamespaceGuid, &size, value), EFI_NOT_FOUND);
  EXPECT_EQ(store->Get(store, 1219, &kHiiProtocolGuid, &size, value), EFI_NOT_FOUND) << "another namespace";
  EXPECT_EQ(store->Get(store, 1219, &kSettingNamespaceGuid, nullptr, value), EFI_INVALID_PARAMETER);

  const auto calls = boot.Component<sim::SettingStoreComponent>()->SettingCalls();
  ASSERT_EQ(calls.size(), 5u) << "every Get is recorded, failed ones too";
  EXPECT_EQ(calls[0].op, SettingOp::Get);
  EXPECT_EQ(calls[0].value, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(calls[1].status, EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE(calls[1].value.empty());
}

TEST(SettingStore, SetValuesOutliveARebootAndWinOverFactoryValues) {
  testing_support::TempDir dir;
  const sim::Profile profile = WithSettings(R"({"values": {"1590": "00"}})");
  {
    sim::Machine machine(sim::MachineOptions{dir.path(), profile, sim::DefaultDriverModule()});
    sim::Boot& boot = machine.PowerOn();
    SettingStoreProtocol* store = Store(boot);
    const UINT8 one = 1, two[2] = {7, 8};
    EXPECT_EQ(store->Set(store, 1590, &kSettingNamespaceGuid, 1, &one), EFI_SUCCESS);
    EXPECT_EQ(store->Set(store, 50749, &kSettingNamespaceGuid, 2, two), EFI_SUCCESS);
    EXPECT_EQ(store->Set(store, 9284, &kHiiProtocolGuid, 1, &one), EFI_NOT_FOUND);
    const auto calls = boot.Component<sim::SettingStoreComponent>()->SettingCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].op, SettingOp::Set);
    EXPECT_EQ(calls[1].id, 50749);
    EXPECT_EQ(calls[1].value, (std::vector<uint8_t>{7, 8}));
  }
  sim::Machine again(sim::MachineOptions{dir.path(), profile, sim::DefaultDriverModule()});
  sim::Boot& boot = again.PowerOn();
  auto* component = boot.Component<sim::SettingStoreComponent>();
  EXPECT_EQ(component->Value(1590), (std::vector<uint8_t>{1}));
  EXPECT_EQ(component->Value(50749), (std::vector<uint8_t>{7, 8}));
  EXPECT_FALSE(component->Value(9284)) << "a write to another namespace is not kept";
  EXPECT_TRUE(component->SettingCalls().empty()) << "the log is per boot";
}

TEST(SettingStore, AWriteThatCannotBeKeptIsADeviceErrorAndChangesNothing) {
  testing_support::TempDir dir;
  sim::Machine machine(sim::MachineOptions{dir.path(), WithSettings(R"({"values": {"1028": "00"}})"),
                                           sim::DefaultDriverModule()});
  sim::Boot& boot = machine.PowerOn();
  testing_support::FileFaults faults;
  faults.FailWhere([](const sim::FileOperationEvent& e) { return e.op == sim::FileOperation::Write; }, ENOSPC);
  SettingStoreProtocol* store = Store(boot);
  const UINT8 one = 1;
  EXPECT_EQ(store->Set(store, 1028, &kSettingNamespaceGuid, 1, &one), EFI_DEVICE_ERROR);
  EXPECT_EQ(boot.Component<sim::SettingStoreComponent>()->Value(1028), (std::vector<uint8_t>{0}));
  EXPECT_FALSE(boot.Faults().empty());
}

TEST(SettingStore, StoredFormRoundTripsAndStopsAtATruncatedEntry) {
  const std::map<uint16_t, std::vector<uint8_t>> values = {{64, {0x80}}, {50718, {1, 2, 3, 4}}};
  std::vector<uint8_t> data = sim::EncodeSettings(values);
  EXPECT_EQ(sim::DecodeSettings(data), values);
  data.pop_back();
  EXPECT_EQ(sim::DecodeSettings(data).size(), 1u) << "the cut entry is dropped, the first kept";
}

TEST(SettingStore, BadProfileValuesAreRefusedWithTheirPlace) {
  for (const char* bad : {R"({"values": {"x64": "80"}})", R"({"values": {"70000": "80"}})",
                          R"({"values": {"64": ""}})", R"({"colour": 1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(WithSettings(bad), sim::ProfileError);
  }
  try {
    WithSettings(R"({"values": {"64": "8"}})");
    FAIL();
  } catch (const sim::ProfileError& e) {
    EXPECT_NE(std::string(e.what()).find("/setting_store/values/64"), std::string::npos) << e.what();
  }
}

TEST(ServiceDispatch, RoutesRequestsByGuidAndRecordsEachCall) {
  // The built-in notebook's own services for these GUIDs are left out.
  nlohmann::json doc = sim::DefaultProfileJson();
  doc.erase("info_items");
  doc.erase("extra_form");
  sim::Machine machine(sim::MachineOptions{{}, sim::ProfileFromJson(doc, "<test>"), sim::DefaultDriverModule()});
  sim::Boot& boot = machine.PowerOn();
  auto* dispatcher = boot.Component<sim::ServiceDispatchComponent>();
  ASSERT_NE(dispatcher, nullptr);
  int seen = 0;
  dispatcher->RegisterService(kInfoItemServiceGuid, "InfoItemService", [&](void* request) {
    static_cast<InfoItemRequest*>(request)->Status = EFI_SUCCESS;
    ++seen;
    return EFI_SUCCESS;
  });
  EXPECT_THROW(dispatcher->RegisterService(kInfoItemServiceGuid, "again", nullptr), std::logic_error);

  auto* protocol = static_cast<ServiceDispatchProtocol*>(boot.protocols().Find(kServiceDispatchProtocolGuid));
  ASSERT_NE(protocol, nullptr);
  InfoItemRequest request{};
  request.Status = EFI_UNSUPPORTED;
  EXPECT_EQ(boot.CallDriver([&] { return protocol->Dispatch(&kInfoItemServiceGuid, &request); }), EFI_SUCCESS);
  EXPECT_EQ(request.Status, EFI_SUCCESS);
  FunctionValueRequest other{};
  other.Status = EFI_NOT_FOUND;
  EXPECT_EQ(boot.CallDriver([&] { return protocol->Dispatch(&kExtraFormServiceGuid, &other); }), EFI_NOT_FOUND);
  EXPECT_EQ(other.Status, EFI_NOT_FOUND) << "an unknown service leaves the request untouched";
  EXPECT_EQ(seen, 1);
  ASSERT_EQ(dispatcher->Calls().size(), 2u);
  EXPECT_EQ(dispatcher->Calls()[0].name, "InfoItemService");
  EXPECT_EQ(dispatcher->Calls()[1].name, "");
}

TEST(ServiceDispatch, APlatformWithoutTheSectionHasNoDispatcher) {
  nlohmann::json doc = sim::DefaultProfileJson();
  doc.erase("service_dispatch");
  sim::Machine machine(sim::MachineOptions{{}, sim::ProfileFromJson(doc, "<test>"), sim::DefaultDriverModule()});
  sim::Boot& boot = machine.PowerOn();
  EXPECT_EQ(boot.Component<sim::ServiceDispatchComponent>(), nullptr);
  EXPECT_EQ(boot.protocols().Find(kServiceDispatchProtocolGuid), nullptr);
}

}  // namespace
