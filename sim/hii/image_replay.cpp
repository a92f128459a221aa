/*
 * Turns each image record into host-side data and then into calls on a new HiiDatabase. ReadRecord
 * moves the single cursor in record.Body past languages with their tokens, form set, label slots
 * and packs, and this order is the record's layout, so no read may be skipped or moved.
 * ReplayImage wraps the results with the pack builder, registers them in one NewPack call and
 * leaves the labels' op-codes to Insert. A failure at any stage ends the replay with null, and the
 * partly filled database is destroyed with its unique_ptr.
 */
#include "sim/hii/image_replay.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "firmware/shared/hii/db_image.h"
#include "firmware/shared/hii/opcode_stream.h"
#include "sim/hii/pack_builder.h"

namespace sim {

namespace {

// The length counts 16-bit units, not bytes, although the source is a byte pointer; UnitAt takes
// the unit index.
std::u16string Units(const UINT8* units, size_t length) {
  std::u16string out(length, u'\0');
  for (size_t i = 0; i < length; ++i) out[i] = hii_core::UnitAt(units, i);
  return out;
}

std::string Where(const hii_core::ImageReader& r) { return " at byte " + std::to_string(r.At); }

// One record as NewPack calls and UpdateForm calls.
struct ReplayRecord {
  // When empty, ReplayImage passes NewPack a null GUID pointer.
  std::optional<EFI_GUID> list_guid;
  std::vector<StringPackContents> languages;
  std::optional<std::vector<uint8_t>> form;
  std::vector<std::pair<EFI_FORM_LABEL, std::vector<uint8_t>>> insertions;  // label, op-codes
  // Entry i is the op-code count of insertions[i]; the two vectors must always be pushed to
  // together.
  std::vector<size_t> insertion_counts;
  std::vector<std::vector<uint8_t>> packs;  // variable packs, then the other packs
};

// On failure, sets *error and returns false through the comma operator, so error must not be null.
// By then out may be partly filled, and the caller drops it.
bool ReadRecord(hii_core::RecordView& record, ReplayRecord& out, std::string* error) {
  hii_core::ImageReader& body = record.Body;
  if (record.HasListGuid) out.list_guid = record.ListGuid;
  // Every token takes 4 bytes of each language at least, and a handle has
  // at most 65536 tokens: a count beyond either is refused before anything
  // is made for it.
  if (record.TokenCount > 0x10000 ||
      (record.LanguageCount != 0 && record.TokenCount > (body.Size - body.At) / 4))
    return *error = "a token count of " + std::to_string(record.TokenCount) + " the record cannot hold" + Where(body),
           false;
  for (UINT32 l = 0; l < record.LanguageCount; ++l) {
    hii_core::LanguageView language{};
    if (!hii_core::NextLanguage(&body, &language)) return *error = "language cut short" + Where(body), false;
    StringPackContents pack;
    pack.language.assign(language.Code, 3);
    pack.printable_name = Units(language.Name, language.NameLength);
    pack.attributes = language.Attributes;
    // Every entry starts as nullopt. A token that is not Present stays so and gets offset 0 in the
    // string pack, while a present token of length 0 becomes an empty string with an offset of its
    // own.
    pack.strings.resize(record.TokenCount);
    for (UINT32 t = 0; t < record.TokenCount; ++t) {
      hii_core::TokenView token{};
      if (!hii_core::NextToken(&body, &token)) return *error = "token text cut short" + Where(body), false;
      if (token.Present) pack.strings[t] = Units(token.Units, token.Length);
    }
    out.languages.push_back(std::move(pack));
  }
  if (record.HasFormSet) {
    hii_core::FormSetView form{};
    if (!hii_core::ReadFormSet(&body, &form)) return *error = "form set cut short" + Where(body), false;
    out.form.emplace(form.Bytes, form.Bytes + form.Size);
    for (UINT32 s = 0; s < form.SlotCount; ++s) {
      hii_core::SlotView slot{};
      if (!hii_core::NextSlot(&body, &slot)) return *error = "label slot cut short" + Where(body), false;
      // This also bounds the offsets array that Insert sizes from the count: a slot of 7 bytes may
      // claim 3 op-codes at most.
      if (slot.OpCount > slot.Size / 2)  // an op-code has 2 bytes at least
        return *error = "label " + std::to_string(slot.Label) + ": more op-codes than its bytes hold" + Where(body),
               false;
      if (slot.OpCount == 0) continue;
      out.insertions.emplace_back(slot.Label, std::vector<uint8_t>(slot.Bytes, slot.Bytes + slot.Size));
      out.insertion_counts.push_back(slot.OpCount);
    }
  }
  // Both kinds of pack are read alike and keep their order. Their bytes reach NewPack as they
  // stand, unlike the form's op-codes, which BuildIfrPack still has to give a header.
  for (UINT32 p = 0; p < record.VariablePackCount + record.OtherPackCount; ++p) {
    const UINT8* pack = nullptr;
    UINT32 size = 0;
    if (!hii_core::NextPack(&body, &pack, &size)) return *error = "pack cut short" + Where(body), false;
    out.packs.emplace_back(pack, pack + size);
  }
  // The record's counts must account for every byte of its body; a remainder means that counts and
  // contents disagree.
  if (body.At != body.Size) return *error = "bytes left over in a record" + Where(body), false;
  return true;
}

// Puts a label's op-codes back, at most 65535 to an UpdateForm call.
EFI_STATUS Insert(HiiDatabase& db, EFI_HII_HANDLE handle, EFI_FORM_LABEL label, const std::vector<uint8_t>& ops,
                  size_t count) {
  std::vector<uint32_t> offsets(count);
  const hii_core::SplitResult split = hii_core::SplitOpCodes(ops.data(), ops.size(), count, offsets.data());
  // The split has to use up all the bytes, so that each offset is the start of an op-code and the
  // blocks below are cut only between op-codes.
  if (split.Problem != hii_core::SplitProblem::None || split.Consumed != ops.size()) return EFI_INVALID_PARAMETER;
  // DataCount is a UINT16, hence the blocks. 70000 op-codes go out as 65535 and then 4465: the
  // first block ends at offsets[65535], the second at the end of ops.
  for (size_t first = 0; first < count; first += 0xFFFF) {
    const size_t n = std::min<size_t>(0xFFFF, count - first);
    const size_t begin = offsets[first], end = first + n < count ? offsets[first + n] : ops.size();
    std::vector<uint8_t> block(sizeof(EFI_HII_UPDATE_DATA), 0);
    reinterpret_cast<EFI_HII_UPDATE_DATA*>(block.data())->DataCount = UINT16(n);
    block.insert(block.end(), ops.begin() + ptrdiff_t(begin), ops.begin() + ptrdiff_t(end));
    const EFI_STATUS s = db.UpdateForm(handle, label, true, reinterpret_cast<const EFI_HII_UPDATE_DATA*>(block.data()));
    if (IsError(s)) return s;
  }
  return EFI_SUCCESS;
}

}  // namespace

std::unique_ptr<HiiDatabase> ReplayImage(std::span<const uint8_t> image, PoolHooks pool, std::string* error) {
  hii_core::ImageHeader header{};
  hii_core::ImageReader records{};
  if (!hii_core::OpenImage(image.data(), image.size(), &header, &records)) {
    *error = "not a database image (magic \"HIIDBIMG\", version 1)";
    return nullptr;
  }
  auto db = std::make_unique<HiiDatabase>(std::move(pool));
  hii_core::RecordView record{};
  UINT32 seen = 0;
  while (hii_core::NextRecord(&records, &record)) {
    ReplayRecord r;
    if (!ReadRecord(record, r, error)) {
      *error = "record " + std::to_string(seen + 1) + ": " + *error;
      return nullptr;
    }
    std::vector<std::vector<uint8_t>> packs;
    // With no languages the group is left out altogether, because BuildStringGroup would still
    // produce its closing pack.
    if (!r.languages.empty()) packs.push_back(BuildStringGroup(r.languages));
    if (r.form) packs.push_back(BuildIfrPack(*r.form));
    for (auto& p : r.packs) packs.push_back(std::move(p));
    // The sources are raw pointers into packs, so packs must stay alive and unchanged until
    // NewPack returns.
    std::vector<PackSource> sources;
    for (const auto& p : packs) sources.push_back({p.data(), p.size()});
    EFI_HII_HANDLE handle = 0;
    const EFI_GUID guid = r.list_guid.value_or(EFI_GUID{});
    // A list that is accepted under another number is refused too, since the result has to answer
    // to the handles stored in the image.
    if (EFI_STATUS s = db->NewPack(r.list_guid ? &guid : nullptr, sources, &handle); IsError(s) || handle != record.Handle) {
      *error = "record " + std::to_string(seen + 1) + " (handle " + std::to_string(record.Handle) +
               "): the database refuses it or numbers it " + std::to_string(handle);
      return nullptr;
    }
    // Insertions have to wait for NewPack, which supplies the handle and registers the form that
    // holds the labels.
    for (size_t i = 0; i < r.insertions.size(); ++i)
      if (IsError(Insert(*db, handle, r.insertions[i].first, r.insertions[i].second, r.insertion_counts[i]))) {
        *error = "handle " + std::to_string(handle) + ": the op-codes at label " +
                 std::to_string(r.insertions[i].first) + " are refused";
        return nullptr;
      }
    ++seen;
  }
  // NextRecord returns false both at the end and on a broken record, and Failed tells them apart.
  // The count then catches an image whose intact records do not match its header.
  if (records.Failed || seen != header.HandleCount) {
    *error = records.Failed ? "a record is cut short" + Where(records)
                            : std::to_string(seen) + " records for " + std::to_string(header.HandleCount) + " handles";
    return nullptr;
  }
  if (header.HasCurrent) db->SetCurrentLanguage(std::u16string(header.Current, 3));
  return db;
}

}  // namespace sim
