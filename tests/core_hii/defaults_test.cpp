// Merging the form sets' default images into SetupBuffer.
#include <gtest/gtest.h>

#include <cstring>

#include "setup/defaults.h"
#include "setup/setup_data.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace core_hii_test {
namespace {

// Feeds default images to MergeSetupDefaults and compares the whole SetupBuffer with an expected
// record, so a stray byte fails a test as surely as a missing one. Packs reach the merge in two
// ways: FormSetWith registers them with the simulated firmware, while the derived fixture answers
// the default-image request with a list laid out by hand. SetupBuffer is global and merging only
// adds bits, so it is zeroed before and after each test.
class DefaultsTest : public FirmwareTest {
 protected:
  void SetUp() override { std::memset(SetupBuffer.Bytes, 0, kSetupDataSize); }
  void TearDown() override {
    std::memset(SetupBuffer.Bytes, 0, kSetupDataSize);
    FirmwareTest::TearDown();
  }

  // A form set with the given variable packs.
  EFI_HII_HANDLE FormSetWith(std::vector<Bytes> variable_packs) {
    // The form pack goes in first and the variable packs follow in the order given, which the
    // cases about a pack's position rely on.
    std::vector<Bytes> packs{FormPack(kSetupVariableGuid, 1)};
    for (auto& p : variable_packs) packs.push_back(std::move(p));
    return fw.RegisterPacks(packs);
  }

  // Zero-filled image with single bytes set. Offsets are not checked, so each must be below size.
  static Bytes Record(std::initializer_list<std::pair<size_t, uint8_t>> set, size_t size = kSetupDataSize) {
    Bytes data(size, 0);
    for (auto [at, value] : set) data[at] = value;
    return data;
  }

  Bytes Buffer() const { return Bytes(SetupBuffer.Bytes, SetupBuffer.Bytes + kSetupDataSize); }
};

TEST_F(DefaultsTest, TwoFormSetsAreOredIntoTheRecord) {
  const EFI_HII_HANDLE first = FormSetWith({VariablePack(0, u"Setup", Record({{100, 0x01}, {0, 0x80}}))});
  // Byte 100 gets 0x01 from the first form set and 0x02 from the second, giving 0x03. Offsets 0
  // and 1955 are the record's first and last bytes, so a merge that stops short shows.
  const EFI_HII_HANDLE second = FormSetWith({VariablePack(0, u"Setup", Record({{100, 0x02}, {1955, 0x40}}))});
  SetupBuffer.Bytes[7] = 0x10;  // already in the record: kept

  MergeSetupDefaults(Hii(), first);
  MergeSetupDefaults(Hii(), second);

  EXPECT_EQ(Buffer(), Record({{0, 0x80}, {7, 0x10}, {100, 0x03}, {1955, 0x40}}));
}

TEST_F(DefaultsTest, OnlyARecordSizedPackIsMerged) {
  struct Case {
    const char* title;
    std::vector<Bytes> packs;
    bool merged;
  };
  const Bytes full = Record({{5, 0x55}});
  // The 0x66 at byte 6 belongs to a pack with another VariableId and must not show up in the
  // result. In the case of two VariableId-0 packs, the first has 100 bytes and is refused, and the
  // full one behind it is not tried instead.
  const Case cases[] = {
      {"1956 bytes", {VariablePack(0, u"Setup", full)}, true},
      {"1955 bytes", {VariablePack(0, u"Setup", Record({{5, 0x55}}, 1955))}, false},
      {"1957 bytes", {VariablePack(0, u"Setup", Record({{5, 0x55}}, 1957))}, false},
      {"empty name: data at offset 28", {VariablePack(0, u"", full)}, true},
      {"other GUID and name are not compared", {VariablePack(0, u"Other", full, GuidFromText("11111111-2222-3333-4444-555555555555"))}, true},
      {"no VariableId-0 pack", {VariablePack(1, u"Setup", full), VariablePack(2, u"More", full)}, false},
      {"VariableId-0 pack after another", {VariablePack(3, u"Other", Record({{6, 0x66}})), VariablePack(0, u"Setup", full)}, true},
      {"only the first VariableId-0 pack counts", {VariablePack(0, u"Setup", Record({}, 100)), VariablePack(0, u"Setup", full)}, false},
      {"no variable pack (GetDefaultImage fails)", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Without this, the 0x55 merged by one case would still be there when a case that expects no
    // merge is compared.
    std::memset(SetupBuffer.Bytes, 0, kSetupDataSize);
    MergeSetupDefaults(Hii(), FormSetWith(c.packs));
    EXPECT_EQ(Buffer(), c.merged ? full : Record({}));
  }
}

// Lists built by hand, in one pool block as the database hands them out.
class HandBuiltListTest : public DefaultsTest {
 protected:
  // Nodes (Next filled in order, the last one's Next null), then the packs.
  void AnswerWith(std::vector<std::optional<Bytes>> packs) {
    // The packs are captured by value because the hook runs after AnswerWith has returned.
    fw.default_image = [this, packs](EFI_HII_HANDLE, EFI_HII_VARIABLE_PACK_LIST** list) {
      // One node per pack plus the bytes of the packs that exist; a nullopt entry takes a node but
      // no bytes.
      size_t size = packs.size() * sizeof(EFI_HII_VARIABLE_PACK_LIST);
      for (const auto& p : packs) size += p ? p->size() : 0;
      VOID* block = nullptr;
      if (IsError(fw.pool.Allocate(EfiBootServicesData, size, &block))) return EFI_OUT_OF_RESOURCES;
      auto* nodes = static_cast<EFI_HII_VARIABLE_PACK_LIST*>(block);
      auto* at = reinterpret_cast<uint8_t*>(nodes + packs.size());
      for (size_t i = 0; i < packs.size(); ++i) {
        nodes[i].NextVariablePack = i + 1 < packs.size() ? &nodes[i + 1] : nullptr;
        nodes[i].VariablePack = nullptr;
        if (packs[i]) {
          std::memcpy(at, packs[i]->data(), packs[i]->size());
          nodes[i].VariablePack = reinterpret_cast<EFI_HII_VARIABLE_PACK*>(at);
          at += packs[i]->size();
        }
      }
      *list = nodes;
      return EFI_SUCCESS;
    };
  }
};

TEST_F(HandBuiltListTest, TheFinalNodeIsNotExamined) {
  AnswerWith({VariablePack(0, u"Setup", Record({{1, 0x11}}))});  // a single node, Next null
  MergeSetupDefaults(Hii(), 1);
  EXPECT_EQ(Buffer(), Record({}));

  // The first merge left the buffer at zero, so it needs no clearing here.
  AnswerWith({VariablePack(0, u"Setup", Record({{1, 0x11}})), std::nullopt});  // closing node after it
  MergeSetupDefaults(Hii(), 1);
  EXPECT_EQ(Buffer(), Record({{1, 0x11}}));
}

TEST_F(HandBuiltListTest, ASuccessWithoutAListMergesNothing) {
  fw.default_image = [](EFI_HII_HANDLE, EFI_HII_VARIABLE_PACK_LIST** list) {
    *list = nullptr;
    return EFI_SUCCESS;
  };
  MergeSetupDefaults(Hii(), 1);
  EXPECT_EQ(Buffer(), Record({}));
}

TEST_F(HandBuiltListTest, NodeWithoutPackIsPassedOver) {
  // The last nullopt is the closing node; without it the pack would sit in the final node and be
  // ignored for that reason.
  AnswerWith({std::nullopt, VariablePack(0, u"Setup", Record({{2, 0x22}})), std::nullopt});
  MergeSetupDefaults(Hii(), 1);
  EXPECT_EQ(Buffer(), Record({{2, 0x22}}));
}

TEST_F(HandBuiltListTest, NameLongerThanThePackMergesNothing) {
  Bytes pack = VariablePack(0, u"Setup", Record({{4, 0x44}}));
  // In 32 bits, subtracting 0xFFFFFFF0 is the same as adding 16, so the computed data size would
  // look plausible.
  PutLe32(pack, 22, 0xFFFFFFF0u);  // Length - 28 - NameLength would wrap around
  AnswerWith({pack, std::nullopt});
  MergeSetupDefaults(Hii(), 1);
  EXPECT_EQ(Buffer(), Record({}));
}

TEST_F(HandBuiltListTest, AListThatLinksBackIntoItselfEnds) {
  // Two nodes of other variable ids, the second linked back to the first.
  AnswerWith({VariablePack(1, u"One", Record({{1, 0x11}})), VariablePack(2, u"Two", Record({{2, 0x22}})),
              std::nullopt});
  fw.default_image = [inner = fw.default_image](EFI_HII_HANDLE handle, EFI_HII_VARIABLE_PACK_LIST** list) {
    const EFI_STATUS status = inner(handle, list);
    (*list)[1].NextVariablePack = &(*list)[0];
    return status;
  };
  MergeSetupDefaults(Hii(), 1);
  EXPECT_EQ(Buffer(), Record({}));
}

TEST_F(DefaultsTest, UnknownHandleMergesNothing) {
  // A value set beforehand shows that the record is left as it was, not cleared.
  SetupBuffer.Bytes[3] = 0x33;
  MergeSetupDefaults(Hii(), 0x4321);
  EXPECT_EQ(Buffer(), Record({{3, 0x33}}));
}

}  // namespace
}  // namespace core_hii_test
