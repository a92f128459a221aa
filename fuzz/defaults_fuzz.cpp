// The walk of a form set's default images (the merge into SetupBuffer) and
// the language texts that become "LangCodes", "LastLangCodes" and "Lang".
//
// Input, one part after the other:
//   - a mode byte;
//   - variable packs (GUID, name, id, data, each of any length), registered
//     with a form set in the HII database, whose default-image list the
//     merge walks; with mode bit 0 the list is handed over as built here
//     instead, of any shape (a single node, nodes without pack, no closing
//     node), the packs honest about their length;
//   - the primary and the secondary language text (any characters, any
//     length, or a failing call), and a stored "Lang" of any size or none.
//
// Checked beyond "no crash": the merge only ORs bits in and only from a
// pack of exactly one record; the language list is the low bytes of both
// texts (or "eng"), stored alike in "LangCodes" and "LastLangCodes"; a
// stored "Lang" is left alone, a missing one becomes the list's first three
// bytes; nothing is left in the pool.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "setup/defaults.h"
#include "setup/languages.h"
#include "services/guids.h"
#include "setup/setup_data.h"
#include "services/core_hii.h"
#include "sim/hii/pack_builder.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Pack {
  Bytes bytes;
  uint16_t id = 0;
  size_t data_size = 0;
  Bytes data;
};

Pack MakePack(FuzzedDataProvider& in) {
  Pack p;
  p.id = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint16_t>();
  const std::string name_bytes = in.ConsumeRandomLengthString(16);
  std::u16string name;
  for (size_t i = 0; i + 1 < name_bytes.size(); i += 2)
    name.push_back(char16_t(uint8_t(name_bytes[i]) | uint8_t(name_bytes[i + 1]) << 8));
  // Mostly a whole record, sometimes around it.
  const int shape = in.ConsumeIntegralInRange(0, 5);
  const size_t size = shape <= 2   ? kSetupDataSize
                      : shape == 3 ? kSetupDataSize + in.ConsumeIntegralInRange<int>(-2, 2)
                                   : in.ConsumeIntegralInRange<size_t>(0, 3000);
  p.data = in.ConsumeBytes<uint8_t>(size);
  p.data.resize(size, uint8_t(shape));
  EFI_GUID guid = kSetupVariableGuid;
  if (in.ConsumeBool()) guid.Data1 = in.ConsumeIntegral<uint32_t>();
  p.bytes = sim::BuildVariablePack(guid, name, p.id, p.data);
  p.data_size = size;
  return p;
}

// What the merge must do with a list: the first VariableId-0 pack among the
// nodes that have a successor, merged only when it holds one record.
const Pack* Candidate(const std::vector<const Pack*>& nodes, bool last_is_closing) {
  const size_t examined = last_is_closing ? nodes.size() : (nodes.empty() ? 0 : nodes.size() - 1);
  for (size_t i = 0; i < examined; ++i)
    if (nodes[i] != nullptr && nodes[i]->id == 0) return nodes[i];
  return nullptr;
}

CHAR16* PoolText(core_hii_test::TestFirmware& fw, const std::u16string& text) { return fw.PoolText(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  core_hii_test::TestFirmware fw;
  (void)LocateCoreHii();
  const uint8_t mode = in.ConsumeIntegral<uint8_t>();

  // ---- Default images
  std::vector<Pack> packs;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < count; ++i) packs.push_back(MakePack(in));

  EFI_HII_HANDLE handle = 0;
  const Pack* expected = nullptr;
  if (mode & 1) {
    // A list of any shape, in one pool block.
    std::vector<const Pack*> nodes;
    for (const Pack& p : packs) {
      if (in.ConsumeIntegralInRange(0, 5) == 0) nodes.push_back(nullptr);
      nodes.push_back(&p);
    }
    const bool closing = in.ConsumeBool();
    expected = Candidate(nodes, closing);
    fw.default_image = [&fw, nodes, closing](EFI_HII_HANDLE, EFI_HII_VARIABLE_PACK_LIST** list) -> EFI_STATUS {
      const size_t n = nodes.size() + (closing ? 1 : 0);
      if (n == 0) return EFI_NOT_FOUND;
      size_t bytes = n * sizeof(EFI_HII_VARIABLE_PACK_LIST);
      for (const Pack* p : nodes) bytes += p ? p->bytes.size() : 0;
      VOID* block = nullptr;
      if (IsError(fw.pool.Allocate(EfiBootServicesData, bytes, &block))) return EFI_OUT_OF_RESOURCES;
      auto* node = static_cast<EFI_HII_VARIABLE_PACK_LIST*>(block);
      auto* at = reinterpret_cast<uint8_t*>(node + n);
      for (size_t i = 0; i < n; ++i) {
        node[i].NextVariablePack = i + 1 < n ? &node[i + 1] : nullptr;
        node[i].VariablePack = nullptr;
        if (i < nodes.size() && nodes[i] != nullptr) {
          std::memcpy(at, nodes[i]->bytes.data(), nodes[i]->bytes.size());
          node[i].VariablePack = reinterpret_cast<EFI_HII_VARIABLE_PACK*>(at);
          at += nodes[i]->bytes.size();
        }
      }
      *list = node;
      return EFI_SUCCESS;
    };
    handle = 1;
  } else {
    // Through the HII database, which ends every list with a closing node.
    std::vector<sim::PackSource> sources;
    const Bytes form = core_hii_test::FormPack(kSetupVariableGuid, 1);
    sources.push_back({form.data(), form.size()});
    std::vector<const Pack*> nodes;
    for (const Pack& p : packs) {
      sources.push_back({p.bytes.data(), p.bytes.size()});
      nodes.push_back(&p);
    }
    if (IsError(fw.hii.NewPack(&kSetupVariableGuid, sources, &handle))) handle = 0;
    else expected = Candidate(nodes, true);
  }

  Bytes before(kSetupDataSize);
  for (auto& b : before) b = in.ConsumeIntegral<uint8_t>();
  std::memcpy(SetupBuffer.Bytes, before.data(), kSetupDataSize);
  if (handle != 0) MergeSetupDefaults(CoreHii(), handle);
  for (size_t i = 0; i < kSetupDataSize; ++i) {
    uint8_t want = before[i];
    if (expected && expected->data_size == kSetupDataSize) want |= expected->data[i];
    FUZZ_CHECK(SetupBuffer.Bytes[i] == want, "byte %zu is %u after the merge, %u expected", i,
               unsigned(SetupBuffer.Bytes[i]), unsigned(want));
  }

  // ---- Language texts
  auto text = [&](size_t max) {
    std::u16string t;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, max);
    for (size_t i = 0; i < n; ++i) {
      char16_t c = in.ConsumeIntegral<char16_t>();
      t.push_back(c == 0 ? u'x' : c);
    }
    return t;
  };
  const bool primary_ok = in.ConsumeIntegralInRange(0, 7) != 0;
  const std::u16string primary = text(40);
  const bool secondary_ok = in.ConsumeIntegralInRange(0, 7) != 0;
  const std::u16string secondary = text(40);
  bool primary_given = false;
  bool secondary_given = false;
  fw.primary_languages = [&](EFI_HII_HANDLE, CHAR16** out) -> EFI_STATUS {
    if (!primary_ok) return EFI_NOT_FOUND;
    *out = PoolText(fw, primary);
    primary_given = *out != nullptr;
    return primary_given ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  };
  fw.secondary_languages = [&](EFI_HII_HANDLE, const CHAR16*, CHAR16** out) -> EFI_STATUS {
    if (!secondary_ok) return EFI_NOT_FOUND;
    *out = PoolText(fw, secondary);
    secondary_given = *out != nullptr;
    return secondary_given ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  };
  std::optional<Bytes> lang;
  if (in.ConsumeBool()) {
    lang = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 70));
    if (lang->empty()) lang->push_back('x');
    fw.variables.Put({u"Lang", kGlobalVariableGuid, 7, *lang});
  }
  if (in.ConsumeBool()) fw.FailNextAllocation();  // the list's buffer, or a text

  PublishLanguageCodes(handle);

  const auto codes = fw.variables.Data(u"LangCodes", kGlobalVariableGuid);
  const auto last = fw.variables.Data(u"LastLangCodes", kSetupVariableGuid);
  FUZZ_CHECK(codes.has_value() && last.has_value() && *codes == *last, "LangCodes and LastLangCodes differ");
  Bytes list;
  if (primary_given) for (char16_t c : primary) list.push_back(uint8_t(c));
  if (secondary_given) for (char16_t c : secondary) list.push_back(uint8_t(c));
  const Bytes english{'e', 'n', 'g'};
  FUZZ_CHECK(*codes == list || *codes == english, "the list is neither the texts' low bytes nor \"eng\"");
  const auto lang_after = fw.variables.Data(u"Lang", kGlobalVariableGuid);
  if (lang) {
    FUZZ_CHECK(lang_after == lang, "a stored \"Lang\" was changed");
  } else {
    bool first_three = lang_after && lang_after->size() == 3;
    for (size_t i = 0; first_three && i < 3; ++i)
      first_three = (*lang_after)[i] == (i < codes->size() ? (*codes)[i] : 0);
    FUZZ_CHECK(first_three, "\"Lang\" is not the list's first three bytes");
  }
  FUZZ_CHECK(fw.OutstandingBlocks() == 0, "%zu pool blocks left", fw.OutstandingBlocks());
  return 0;
}
