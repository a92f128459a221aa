// SuppressedAt against the simulator's browser: on every Framework item of
// the six built form sets, over several records, the bridge finds an item
// hidden exactly when the Framework browser hides it; and the supervisor
// exchange's current entry is shown only with a password installed.
#include <gtest/gtest.h>

#include <random>

#include "bridge_support.h"
#include "firmware/shared/bridge/visibility.h"

using namespace bridge_test;

namespace {

struct Record {
  const std::vector<uint8_t>* bytes;
};

bool ReadRecord(VOID* context, UINT16 offset, UINT8 width, UINT64* value) {
  const auto& bytes = *static_cast<const Record*>(context)->bytes;
  if (size_t(offset) + width > bytes.size()) return false;
  UINT64 v = 0;
  for (UINT8 i = 0; i < width; ++i) v |= UINT64(bytes[offset + i]) << (8 * i);
  *value = v;
  return true;
}

bridge::Truth Suppressed(const hii_core::Registration& reg, UINT32 ordinal, const std::vector<uint8_t>& bytes) {
  Record record{&bytes};
  return bridge::SuppressedAt(reg.Form, ordinal, bridge::RecordReader{&record, ReadRecord});
}

TEST(Visibility, EveryItemIsHiddenExactlyWhenTheFrameworkBrowserHidesIt) {
  NotebookBoot& nb = Notebook();
  auto& browser = nb.browser;
  std::mt19937 random(11);
  size_t compared = 0, hidden = 0;
  for (auto model : browser.FormSets()) {
    const auto& reg = nb.Registration(model.handle);
    const std::vector<uint8_t> original = browser.SetupCopy(model).data;
    std::vector<std::vector<uint8_t>> records = {original, std::vector<uint8_t>(original.size(), 0),
                                                 std::vector<uint8_t>(original.size(), 1)};
    for (int r = 0; r < 4; ++r) {
      std::vector<uint8_t> rec(original.size());
      for (auto& b : rec) b = uint8_t(random() % 3);
      records.push_back(rec);
    }
    for (const auto& record : records) {
      browser.SetupCopy(model).data = record;
      for (const auto& form : model.forms)
        for (const auto& item : form.items) {
          const bridge::Truth t = Suppressed(reg, UINT32(item.opcode), record);
          ASSERT_NE(t, bridge::Truth::Unknown) << "class " << model.form_class << " op-code " << item.opcode;
          EXPECT_EQ(t == bridge::Truth::True, browser.Suppressed(model, item))
              << "class " << model.form_class << " op-code " << item.opcode;
          hidden += t == bridge::Truth::True;
          ++compared;
        }
    }
    browser.SetupCopy(model).data = original;
  }
  EXPECT_GT(hidden, 0u);
  EXPECT_GT(compared, hidden);
}

TEST(Visibility, TheSupervisorCurrentEntryIsShownOnlyWithAPasswordInstalled) {
  NotebookBoot& nb = Notebook();
  const auto& reg = nb.Registration(nb.FormSetHandles()[0]);
  const auto tr = Translate(reg);
  ASSERT_EQ(tr->status, EFI_SUCCESS);
  ASSERT_FALSE(tr->t.Exchanges.Count == 0);
  const UINT32 current = tr->t.Exchanges[0].CurrentOrdinal;
  // Byte 1735: 1 while the supervisor slot has no password, 0 with one.
  std::vector<uint8_t> record(1956, 0);
  record[1733] = 1;
  record[1735] = 1;
  EXPECT_EQ(Suppressed(reg, current, record), bridge::Truth::True);
  record[1735] = 0;
  EXPECT_EQ(Suppressed(reg, current, record), bridge::Truth::False);
  // A record too short for the condition's operand: not known.
  EXPECT_EQ(Suppressed(reg, current, std::vector<uint8_t>(16, 0)), bridge::Truth::Unknown);
  EXPECT_EQ(Suppressed(reg, 0xFFFFFF, record), bridge::Truth::Unknown);  // no such op-code
}

}  // namespace
