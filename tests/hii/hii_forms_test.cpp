// Form sets of the simulated HII database: registration, UpdateForm at
// labels, callback re-pointing, default images and the read side.
#include <gtest/gtest.h>

#include "hii_test_support.h"

using namespace hii_test;

namespace {

class HiiForms : public ::testing::Test {
 protected:
  // Registers one form set with English and French strings. The pack vectors die when this
  // returns, so every later query in the tests relies on NewPack having copied them.
  void SetUp() override {
    std::vector<uint8_t> strings = sim::BuildStringGroup(EngFra());
    std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
    PackageList list(&kFormSetGuid, {form.data(), strings.data()});
    ASSERT_EQ(hii->NewPack(hii, list.get(), &h), EFI_SUCCESS);
  }

  // Takes the block by value to get writable memory for the non-const parameter. The copy is gone
  // on return, so insertions must not point into it. The block is ordinary heap memory and not a
  // pool block; tests of the block's bounds call UpdateForm directly.
  EFI_STATUS Update(EFI_FORM_LABEL label, bool add, std::vector<uint8_t> block) {
    return hii->UpdateForm(hii, h, label, add, reinterpret_cast<EFI_HII_UPDATE_DATA*>(block.data()));
  }

  // Numbers and (for TEXT) text tokens of the current stream, as "TEXT:6".
  std::vector<std::string> Stream() {
    std::vector<std::string> out;
    // OpCodes includes the insertions by default, so this is the form as a browser would walk it;
    // the star added below marks op-codes that came through UpdateForm.
    for (const sim::OpCodeView& op : db.OpCodes(h)) {
      std::string s = op.Name();
      if (op.Number() == ifr::TEXT) s += ":" + std::to_string(*op.Field("text"));
      if (op.Number() == ifr::LABEL) s += ":" + std::to_string(*op.Field("label_id"));
      if (op.inserted) s += "*";
      out.push_back(s);
    }
    return out;
  }

  // Order matters here: the database is built from the pool's hooks, and hii is taken from the
  // database.
  CountingPool pool;
  sim::HiiDatabase db{pool.Hooks()};
  EFI_HII_PROTOCOL* hii = db.Protocol();
  EFI_HII_HANDLE h = 0;
};

using Strings = std::vector<std::string>;

TEST_F(HiiForms, FormSetIdentityComesFromFormSetOpCode) {
  const auto info = db.HandleInfo(h);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->has_form_set);
  EXPECT_EQ(info->form_set_guid, kFormSetGuid);
  EXPECT_EQ(info->package_list_guid, kFormSetGuid);
  EXPECT_EQ(info->form_class, 1);
  EXPECT_EQ(info->sub_class, 0);
  // The value from SmallFormSetOps. Later tests look for this 0x55 to show that a refused update
  // left the handle alone.
  EXPECT_EQ(info->callback_handle, 0x55u);
  EXPECT_EQ(info->title, 1);
  EXPECT_EQ(info->nv_data_size, 16);
  EXPECT_EQ(db.FindFormSets(1, 0), std::vector<EFI_HII_HANDLE>{h});
  EXPECT_TRUE(db.FindFormSets(2, 0).empty());
  // The eight op-codes that later counts build on; 4096 is kLabelA and 8192 is kLabelB.
  EXPECT_EQ(Stream(), (Strings{"FORM_SET", "FORM", "SUBTITLE", "LABEL:4096", "TEXT:6", "LABEL:8192",
                               "END_FORM", "END_FORM_SET"}));
  const auto forms = db.Forms(h);
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].form_id, 1);
  EXPECT_EQ(forms[0].title, 3);
  // begin and end are op-code indexes into the stream: FORM is at 1 and END_FORM at 6, so end is
  // inclusive.
  EXPECT_EQ(forms[0].begin, 1u);
  EXPECT_EQ(forms[0].end, 6u);
}

TEST_F(HiiForms, InsertionsFollowTheLabelInCallOrder) {
  ASSERT_EQ(Update(kLabelA, true, UpdateBlock({TextOp(100)})), EFI_SUCCESS);
  ASSERT_EQ(Update(kLabelA, true, UpdateBlock({TextOp(101), TextOp(102)})), EFI_SUCCESS);
  ASSERT_EQ(Update(kLabelB, true, UpdateBlock({TextOp(200)})), EFI_SUCCESS);
  ASSERT_EQ(Update(kLabelA, true, UpdateBlock({TextOp(103)})), EFI_SUCCESS);
  EXPECT_EQ(Stream(), (Strings{"FORM_SET", "FORM", "SUBTITLE", "LABEL:4096", "TEXT:100*", "TEXT:101*",
                               "TEXT:102*", "TEXT:103*", "TEXT:6", "LABEL:8192", "TEXT:200*", "END_FORM",
                               "END_FORM_SET"}));
  const auto label = db.Label(h, kLabelA);
  ASSERT_TRUE(label);
  ASSERT_EQ(label->inserted.size(), 4u);
  EXPECT_EQ(label->position, 3u);
  EXPECT_EQ(label->inserted[0].label, kLabelA);
  EXPECT_EQ(db.OpCodes(h, /*with_insertions=*/false).size(), 8u);
  const auto forms = db.Forms(h);
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].end, 11u);
}

TEST_F(HiiForms, AChoiceQuestionKeepsItsOpCodesTogether) {
  // A question spans several op-codes that make sense only as a run: ONE_OF opens it, the options
  // follow and END_ONE_OF closes it. They are sent in one block so that nothing can come between
  // them.
  std::vector<std::vector<uint8_t>> ops = {
      sim::MakeOpCode(ifr::ONE_OF, {{"question_id", 0x30}, {"width", 1}, {"prompt", 6}, {"help", 5}}),
      sim::MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 2}, {"value", 0}, {"flags", ifr::FLAG_DEFAULT}}),
      sim::MakeOpCode(ifr::ONE_OF_OPTION, {{"option", 3}, {"value", 1}}),
      sim::MakeOpCode(ifr::END_ONE_OF)};
  ASSERT_EQ(Update(kLabelB, true, UpdateBlock(ops)), EFI_SUCCESS);
  const auto label = db.Label(h, kLabelB);
  ASSERT_EQ(label->inserted.size(), 4u);
  EXPECT_EQ(label->inserted[0].Field("question_id"), 0x30u);
  EXPECT_EQ(label->inserted[1].Field("flags"), ifr::FLAG_DEFAULT);
  EXPECT_EQ(label->inserted[3].Name(), std::string("END_ONE_OF"));
}

TEST_F(HiiForms, RemovalTakesDataCountOpCodesFromTheFrontOrAllForZero) {
  struct Case {
    UINT16 data_count;
    std::vector<STRING_REF> left;
  };
  // With 100, 101 and 102 inserted, a count of 1 drops 100, 2 leaves just 102, and 3 empties the
  // label. 255 is more than there is and simply takes everything, as 0 does; neither is an error.
  for (const Case& c : {Case{0, {}}, Case{1, {101, 102}}, Case{2, {102}}, Case{3, {}}, Case{255, {}}}) {
    SCOPED_TRACE(c.data_count);
    ASSERT_EQ(Update(kLabelA, true, UpdateBlock({TextOp(100), TextOp(101), TextOp(102)})), EFI_SUCCESS);
    ASSERT_EQ(Update(kLabelB, true, UpdateBlock({TextOp(200)})), EFI_SUCCESS);
    ASSERT_EQ(Update(kLabelA, false, UpdateBlock({}, 0, 0, c.data_count)), EFI_SUCCESS);
    const auto left = db.Label(h, kLabelA)->inserted;
    // Asserted, not just expected, because the loop below indexes both lists by this size.
    ASSERT_EQ(left.size(), c.left.size());
    for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i].Field("text"), c.left[i]);
    EXPECT_EQ(db.Label(h, kLabelB)->inserted.size(), 1u) << "other labels keep theirs";
    // Both labels are emptied so that the next case starts from the same state.
    ASSERT_EQ(Update(kLabelA, false, UpdateBlock({})), EFI_SUCCESS);
    ASSERT_EQ(Update(kLabelB, false, UpdateBlock({})), EFI_SUCCESS);
  }
  // Insertions after a removal start afresh; clearing an empty label is fine.
  ASSERT_EQ(Update(kLabelA, false, UpdateBlock({})), EFI_SUCCESS);
  ASSERT_EQ(Update(kLabelA, true, UpdateBlock({TextOp(300)})), EFI_SUCCESS);
  // The label is at index 3, so the first insertion is at 4. Nothing from the earlier rounds is
  // left: eight registered op-codes and one inserted make nine.
  EXPECT_EQ(Stream()[4], "TEXT:300*");
  EXPECT_EQ(Stream().size(), 9u);
}

// Removals from the front interleaved with insertions keep the order of
// what is left, also once the removed bytes are dropped.
TEST_F(HiiForms, PartialRemovalsAndInsertionsKeepTheOrder) {
  std::vector<STRING_REF> expected;
  STRING_REF next = 100;
  // Each round adds five op-codes and removes three, so two remain after the first round and
  // twelve after the sixth. The tokens keep rising and never repeat, so a wrong removal or a
  // changed order shows up as a wrong number. expected is the model the label is compared with.
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(Update(kLabelA, true, UpdateBlock({TextOp(next)})), EFI_SUCCESS);
      expected.push_back(next++);
    }
    ASSERT_EQ(Update(kLabelA, false, UpdateBlock({}, 0, 0, 3)), EFI_SUCCESS);
    expected.erase(expected.begin(), expected.begin() + 3);
    const auto left = db.Label(h, kLabelA)->inserted;
    ASSERT_EQ(left.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < left.size(); ++i) ASSERT_EQ(left[i].Field("text"), expected[i]) << "round " << round;
  }
}

TEST_F(HiiForms, FormSetUpdateRePointsTheCallbackHandle) {
  // As the key-range dispatcher is attached: label 0 (not in the form set),
  // AddData FALSE, DataCount 0.
  ASSERT_EQ(Update(0, false, UpdateBlock({}, 1, 0xABCDEF0123ull)), EFI_SUCCESS);
  // The value needs 40 bits, so a handle cut to 32 bits on the way would not compare equal.
  EXPECT_EQ(db.HandleInfo(h)->callback_handle, 0xABCDEF0123ull);
  EXPECT_EQ(db.OpCodes(h)[0].Field("callback_handle"), 0xABCDEF0123ull) << "the FORM_SET bytes follow";

  // With an existing label and an insertion, both happen.
  ASSERT_EQ(Update(kLabelA, true, UpdateBlock({TextOp(100)}, 1, 0x77)), EFI_SUCCESS);
  EXPECT_EQ(db.HandleInfo(h)->callback_handle, 0x77u);
  EXPECT_EQ(db.Label(h, kLabelA)->inserted.size(), 1u);

  // FormSetUpdate 0 leaves the handle alone whatever FormCallbackHandle holds.
  ASSERT_EQ(Update(kLabelA, true, UpdateBlock({TextOp(101)}, 0, 0x99)), EFI_SUCCESS);
  // Still the 0x77 set by the previous update: FormCallbackHandle counts only when FormSetUpdate
  // is non-zero.
  EXPECT_EQ(db.HandleInfo(h)->callback_handle, 0x77u);
}

TEST_F(HiiForms, UnknownLabelIsNotFoundAndChangesNothing) {
  EXPECT_EQ(Update(0x4242, true, UpdateBlock({TextOp(100)})), EFI_NOT_FOUND);
  EXPECT_EQ(Update(0x4242, false, UpdateBlock({})), EFI_NOT_FOUND);
  // An insertion needs its label, so the whole call fails and the handle stays. The test above
  // shows the exception: a removal at an absent label succeeds when it also re-points the handle.
  EXPECT_EQ(Update(0x4242, true, UpdateBlock({TextOp(100)}, 1, 0x1234)), EFI_NOT_FOUND);
  EXPECT_EQ(db.HandleInfo(h)->callback_handle, 0x55u) << "a refused insertion does not re-point";
  EXPECT_EQ(Stream().size(), 8u);
}

TEST_F(HiiForms, UpdateFormRefusals) {
  std::vector<uint8_t> block = UpdateBlock({TextOp(1)});
  auto* data = reinterpret_cast<EFI_HII_UPDATE_DATA*>(block.data());
  // Null data, the zero handle and a handle that was not given out are all invalid parameters. A
  // valid handle without a form set, tried below, gives EFI_NOT_FOUND instead.
  EXPECT_EQ(hii->UpdateForm(hii, h, kLabelA, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->UpdateForm(hii, 0, kLabelA, 1, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->UpdateForm(hii, 50, kLabelA, 1, data), EFI_INVALID_PARAMETER);

  std::vector<uint8_t> strings = sim::BuildStringGroup(EngFra());
  PackageList list(nullptr, {strings.data()});
  EFI_HII_HANDLE strings_only = 0;
  ASSERT_EQ(hii->NewPack(hii, list.get(), &strings_only), EFI_SUCCESS);
  EXPECT_EQ(hii->UpdateForm(hii, strings_only, kLabelA, 1, data), EFI_NOT_FOUND);
}

// Op-codes in the update data are checked before anything is inserted.
TEST_F(HiiForms, BadOpCodesInTheUpdateAreRefusedWhole) {
  struct Case {
    const char* what;
    std::vector<uint8_t> second_op;
  };
  // The length byte counts the two header bytes, so 0 and 1 cannot be right, and a walk using 0
  // would never advance. Length 5 covers the header but not all of TEXT's fixed fields.
  const Case cases[] = {
      {"length 0", {ifr::TEXT, 0}},
      {"length 1", {ifr::HIDDEN, 1}},
      {"shorter than its fixed fields", {ifr::TEXT, 5, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first op-code is valid and the block also asks for a new callback handle. Neither may
    // take effect, so the checks have to finish before anything is changed.
    std::vector<uint8_t> block = UpdateBlock({TextOp(100), c.second_op}, 1, 0x66);
    block.resize(block.size() + 16, 0);  // room behind, so only the length is at fault
    EXPECT_EQ(Update(kLabelA, true, block), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(db.Label(h, kLabelA)->inserted.empty());
    EXPECT_EQ(db.HandleInfo(h)->callback_handle, 0x55u);
  }
}

TEST_F(HiiForms, UpdateDataIsReadOnlyInsideItsPoolBlock) {
  // DataCount says 3 but the pool block holds one op-code.
  void* block = pool.Copy(UpdateBlock({TextOp(100)}, 0, 0, 3));
  EXPECT_EQ(hii->UpdateForm(hii, h, kLabelA, 1, static_cast<EFI_HII_UPDATE_DATA*>(block)), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(db.Label(h, kLabelA)->inserted.empty());
  pool.Free(block);

  // An op-code whose length runs past the block's end.
  std::vector<uint8_t> bytes = UpdateBlock({TextOp(100)});
  // The second byte of an op-code is its length; 40 reaches beyond the few bytes that follow the
  // update header.
  bytes[sizeof(EFI_HII_UPDATE_DATA) + 1] = 40;
  block = pool.Copy(bytes);
  EXPECT_EQ(hii->UpdateForm(hii, h, kLabelA, 1, static_cast<EFI_HII_UPDATE_DATA*>(block)), EFI_INVALID_PARAMETER);
  pool.Free(block);

  // The driver's 256-byte blocks with one op-code are fine.
  std::vector<uint8_t> roomy = UpdateBlock({TextOp(100)});
  // The zeros behind the op-code are not parsed, since DataCount is 1. If they were, their length
  // of 0 would have the block refused.
  roomy.resize(256, 0);
  block = pool.Copy(roomy);
  EXPECT_EQ(hii->UpdateForm(hii, h, kLabelA, 1, static_cast<EFI_HII_UPDATE_DATA*>(block)), EFI_SUCCESS);
  pool.Free(block);
}

TEST_F(HiiForms, InsertedOpCodesAreCopied) {
  std::vector<uint8_t> block = UpdateBlock({TextOp(100)});
  ASSERT_EQ(Update(kLabelA, true, block), EFI_SUCCESS);
  // Overwrites the source after the call; a database that kept a pointer would now return 0xEEEE
  // for the text token.
  std::fill(block.begin(), block.end(), 0xEE);
  EXPECT_EQ(db.Label(h, kLabelA)->inserted[0].Field("text"), 100u);
}

TEST_F(HiiForms, LabelsAreListedInStreamOrder) {
  ASSERT_EQ(Update(kLabelB, true, UpdateBlock({TextOp(1), TextOp(2)})), EFI_SUCCESS);
  // Labels without insertions are listed too, with an empty list.
  const auto labels = db.Labels(h);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].label, kLabelA);
  EXPECT_TRUE(labels[0].inserted.empty());
  EXPECT_EQ(labels[1].label, kLabelB);
  EXPECT_EQ(labels[1].position, 5u);
  EXPECT_EQ(labels[1].inserted.size(), 2u);
}

TEST_F(HiiForms, ARepeatedLabelIdTakesInsertionsAtItsFirstOccurrence) {
  std::vector<uint8_t> ops = SmallFormSetOps();
  // END_FORM and END_FORM_SET are two bytes each. They are cut off and added again so that the
  // second kLabelA falls inside the form.
  ops.resize(ops.size() - 4);  // drop END_FORM, END_FORM_SET
  sim::Append(ops, sim::MakeOpCode(ifr::LABEL, {{"label_id", kLabelA}}));
  sim::Append(ops, sim::MakeOpCode(ifr::END_FORM));
  sim::Append(ops, sim::MakeOpCode(ifr::END_FORM_SET));
  std::vector<uint8_t> form = sim::BuildIfrPack(ops);
  PackageList list(nullptr, {form.data()});
  EFI_HII_HANDLE twice = 0;
  ASSERT_EQ(hii->NewPack(hii, list.get(), &twice), EFI_SUCCESS);
  std::vector<uint8_t> block = UpdateBlock({TextOp(9)});
  ASSERT_EQ(hii->UpdateForm(hii, twice, kLabelA, 1, reinterpret_cast<EFI_HII_UPDATE_DATA*>(block.data())),
            EFI_SUCCESS);
  const auto labels = db.Labels(twice);
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0].inserted.size(), 1u);
  EXPECT_EQ(labels[2].label, kLabelA);
  EXPECT_TRUE(labels[2].inserted.empty());
  // Index 4 is directly behind the first kLabelA at 3; the later one with the same number receives
  // nothing.
  EXPECT_EQ(db.OpCodes(twice)[4].Field("text"), 9u);
}

// ---------------------------------------------------------------------------
// Default images
// ---------------------------------------------------------------------------

class HiiDefaults : public HiiForms {
 protected:
  // Registers a class 2 form set together with the given variable packs, in the order given. The
  // list holds pointers into variable_packs, which stays alive as a by-value parameter until
  // NewPack is done. It uses EXPECT because ASSERT cannot be used in a function that returns a
  // value; on failure the result is 0.
  EFI_HII_HANDLE RegisterWithVariables(std::vector<std::vector<uint8_t>> variable_packs) {
    std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps(2));
    std::vector<const void*> packs = {form.data()};
    for (auto& p : variable_packs) packs.push_back(p.data());
    PackageList list(nullptr, packs);
    EFI_HII_HANDLE out = 0;
    EXPECT_EQ(hii->NewPack(hii, list.get(), &out), EFI_SUCCESS);
    return out;
  }
};

TEST_F(HiiDefaults, ListEndsWithAClosingNodeAndIsOneBlock) {
  // The pack with VariableId 1 is registered first, so the checks below show that the list follows
  // registration order and not the ids.
  const std::vector<uint8_t> own(1956, 0x11), other = {1, 2, 3};
  const EFI_HII_HANDLE d = RegisterWithVariables(
      {sim::BuildVariablePack(kFormSetGuid, u"Other", 1, other), sim::BuildVariablePack(kFormSetGuid, u"Setup", 0, own)});
  // Taken after registration, so that the difference counts GetDefaultImage alone.
  const int before = pool.allocations;
  EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
  ASSERT_EQ(hii->GetDefaultImage(hii, d, EFI_IFR_FLAG_DEFAULT_MASK, &list), EFI_SUCCESS);
  EXPECT_EQ(pool.allocations, before + 1) << "nodes and packs in one block";

  // Shape: node 0 -> pack 0, node 1 -> pack 1, node 2 {null, null}.
  ASSERT_NE(list, nullptr);
  EFI_HII_VARIABLE_PACK_LIST* second = list->NextVariablePack;
  ASSERT_NE(second, nullptr);
  EFI_HII_VARIABLE_PACK_LIST* closing = second->NextVariablePack;
  ASSERT_NE(closing, nullptr);
  EXPECT_EQ(closing->NextVariablePack, nullptr);
  EXPECT_EQ(closing->VariablePack, nullptr);
  EXPECT_EQ(list->VariablePack->VariableId, 1);
  EXPECT_EQ(second->VariablePack->VariableId, 0);
  EXPECT_EQ(second->VariablePack->Header.Type, EFI_HII_VARIABLE);
  // A 28-byte header, a 10-byte name and 1956 bytes of data make 1994. The name is five UTF-16
  // units without a terminator, so the data begins directly behind it.
  EXPECT_EQ(second->VariablePack->Header.Length, 28u + 10u + 1956u);
  const UINT32 name_length = second->VariablePack->VariableNameLength;  // a packed field
  EXPECT_EQ(name_length, 10u);
  const auto* data = reinterpret_cast<const uint8_t*>(second->VariablePack) + 28 + 10;
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(data[1955], 0x11);

  // The walk of the defaults merge sees every real pack.
  int seen = 0;
  // The condition tests the node's own link, so the loop ends on the closing node without visiting
  // it and its null VariablePack is never used. Without that node the last real pack would be
  // skipped.
  for (auto* node = list; node->NextVariablePack; node = node->NextVariablePack) ++seen;
  EXPECT_EQ(seen, 2);

  // The first node is the start of the block, so the list pointer itself is what has to be freed.
  pool.Free(list);
  EXPECT_EQ(pool.Outstanding(), 0u) << "a single FreePool releases everything";
}

TEST_F(HiiDefaults, OnePackGivesTwoNodes) {
  const EFI_HII_HANDLE d = RegisterWithVariables({sim::BuildVariablePack(kFormSetGuid, u"", 0, std::vector<uint8_t>(4, 7))});
  EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
  ASSERT_EQ(hii->GetDefaultImage(hii, d, 1, &list), EFI_SUCCESS);
  ASSERT_NE(list->NextVariablePack, nullptr);
  // The second node is the closing one; even a single pack needs it for the merge walk to reach
  // that pack.
  EXPECT_EQ(list->NextVariablePack->NextVariablePack, nullptr);
  EXPECT_EQ(list->VariablePack->Header.Length, 32u);
  // The pack starts on an 8-byte boundary although it shares its block with the nodes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list->VariablePack) % 8, 0u);
  pool.Free(list);
}

TEST_F(HiiDefaults, NoVariablePacksIsNotFound) {
  EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
  EXPECT_EQ(hii->GetDefaultImage(hii, h, 1, &list), EFI_NOT_FOUND);
  // The output pointer stays null when there is nothing to return, so a caller has nothing to
  // free.
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(hii->GetDefaultImage(hii, 0, 1, &list), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->GetDefaultImage(hii, h, 1, nullptr), EFI_INVALID_PARAMETER);
  // Covers SetUp as well: neither registering the form set nor the refused calls took anything
  // from the pool.
  EXPECT_EQ(pool.allocations, 0);
}

TEST_F(HiiDefaults, OtherPacksAreKeptAsGiven) {
  std::vector<uint8_t> font = sim::BuildPack(EFI_HII_FONT, std::vector<uint8_t>{9, 8, 7});
  std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
  PackageList list(nullptr, {font.data(), form.data()});
  EFI_HII_HANDLE f = 0;
  ASSERT_EQ(hii->NewPack(hii, list.get(), &f), EFI_SUCCESS);
  // The form pack is parsed and does not appear here; the font pack is kept whole, header
  // included, which is why it is compared with the complete input.
  const auto packs = db.OtherPacks(f);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].type, EFI_HII_FONT);
  EXPECT_EQ(std::vector<uint8_t>(packs[0].bytes.begin(), packs[0].bytes.end()), font);
}

// ---------------------------------------------------------------------------
// Members the driver does not use
// ---------------------------------------------------------------------------

TEST_F(HiiForms, UnusedMembersAreUnsupportedAndRecorded) {
  UINT16 length = 0;
  UINTN size = 0;
  UINT32 a = 0, b = 0;
  EXPECT_EQ(hii->RemovePack(hii, h), EFI_UNSUPPORTED);
  EXPECT_EQ(hii->FindHandles(hii, &length, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(hii->ExportDatabase(hii, h, &size, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(hii->TestString(hii, nullptr, &a, &b), EFI_UNSUPPORTED);
  using GetGlyphFn = EFI_STATUS(EFIAPI*)(EFI_HII_PROTOCOL*, CHAR16*, UINT16*, UINT8**, UINT16*, UINT32*);
  // The member is cast to the signature it is called with, as is GetKeyboardLayout below.
  EXPECT_EQ(reinterpret_cast<GetGlyphFn>(hii->GetGlyph)(hii, nullptr, nullptr, nullptr, nullptr, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(hii->ResetStrings(hii, h), EFI_UNSUPPORTED);
  EXPECT_EQ(hii->GetForms(hii, h, 1, &size, nullptr), EFI_UNSUPPORTED);
  using KeyboardFn = EFI_STATUS(EFIAPI*)(EFI_HII_PROTOCOL*, UINT16*, VOID*);
  EXPECT_EQ(reinterpret_cast<KeyboardFn>(hii->GetKeyboardLayout)(hii, &length, nullptr), EFI_UNSUPPORTED);
  // These two are checked for presence but not called, so they are absent from the expected list.
  EXPECT_NE(hii->GlyphToBlt, nullptr);
  EXPECT_NE(hii->GetLine, nullptr);

  // Calls are recorded in the order made, so this list has to follow the sequence above.
  const std::vector<sim::HiiMember> expected = {
      sim::HiiMember::RemovePack, sim::HiiMember::FindHandles,  sim::HiiMember::ExportDatabase,
      sim::HiiMember::TestString, sim::HiiMember::GetGlyph,     sim::HiiMember::ResetStrings,
      sim::HiiMember::GetForms,   sim::HiiMember::GetKeyboardLayout};
  EXPECT_EQ(db.UnsupportedCalls(), expected);
  // The one NewPack call is the one in SetUp; supported members are counted without being recorded
  // as unsupported.
  EXPECT_EQ(db.CallCount(sim::HiiMember::NewPack), 1u);
  EXPECT_EQ(std::string(sim::HiiMemberName(sim::HiiMember::GetKeyboardLayout)), "GetKeyboardLayout");
}

TEST_F(HiiForms, AForeignThisIsRefused) {
  struct {
    EFI_HII_PROTOCOL protocol;
    // Zeroed room behind the copied table, so that a look just past the protocol still falls
    // inside this object.
    uint64_t after[2] = {};
  } other{*hii};  // the same functions, not the database's instance
  STRING_REF t = 0;
  // The function pointer is the real one and just the instance pointer differs, so the refusal has
  // to come from checking which instance was passed.
  EXPECT_EQ(other.protocol.NewString(&other.protocol, u"   ", h, &t, u"x"), EFI_INVALID_PARAMETER);
  // The counterpart: the database's own protocol pointer leads back to the object that owns it.
  EXPECT_EQ(sim::HiiDatabase::FromProtocol(hii), &db);
}

}  // namespace
