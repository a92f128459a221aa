// Packs that break their own layout are refused with an error status and
// no handle, and the database reads nothing outside them: the packs sit
// right before an unreadable page, or in pool blocks whose extent the
// database can ask for.
#include <gtest/gtest.h>

#include "hii_test_support.h"

using namespace hii_test;

namespace {

// Builds damaged packs and lists, registers them through NewPack and expects
// EFI_INVALID_PARAMETER. InsidePackCases supplies one table that two tests run, first against a
// guard page with no extents known, then from pool blocks whose size the hooks report; the other
// tests damage the group or the list around the packs. The fixture's ExpectNothingRegistered then
// shows that the refusals left the handle numbering where it was. It registers a pack itself, so
// it belongs at the end of a test.
std::vector<uint8_t> FormPack() { return sim::BuildIfrPack(SmallFormSetOps()); }

// Token 0 is the language code, 1 is "one" and 2 is "two", whose terminator is the last two bytes
// of the pack. The cases below patch these places by offset.
std::vector<uint8_t> EngPack() { return sim::BuildStringPack({u"eng", u"English", {u"eng", u"one", u"two"}}); }

// Writes byte by byte at an offset, since the patched fields need not be aligned: string pointer 1
// lies at 22 + 4 = 26.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { sim::WriteLe(b.data() + at, 4, v); }

// Op-codes after FORM_SET in a form pack of its own.
std::vector<uint8_t> FormWith(std::vector<uint8_t> tail) {
  // No END_FORM or END_FORM_SET is added after the tail, so an op-code cut short in the tail is
  // cut by the end of the pack itself.
  std::vector<uint8_t> ops = sim::MakeFormSetOpCode(kFormSetGuid, 1, 0);
  sim::Append(ops, tail);
  return sim::BuildIfrPack(ops);
}

struct Malformed {
  const char* what;
  std::vector<uint8_t> pack;  // one pack, or a string group
};

// Every case keeps its own length fields honest about where the pack ends
// (so it can sit right before the guard page) but breaks something inside.
std::vector<Malformed> InsidePackCases() {
  std::vector<Malformed> cases;
  {
    auto p = EngPack();
    // A table of 1000 pointers would take 4000 bytes, so the count has to be checked against the
    // pack before the entries are read.
    Put32(p, offsetof(EFI_HII_STRING_PACK, NumStringPointers), 1000);
    cases.push_back({"string pointer table past the pack", p});
  }
  {
    auto p = EngPack();
    // Offsets count from the start of the pack, so its size is the first offset outside it and
    // even one character read there leaves the pack.
    Put32(p, sizeof(EFI_HII_STRING_PACK) + 4, uint32_t(p.size()));
    cases.push_back({"string offset at the pack's end", p});
  }
  {
    auto p = EngPack();
    p[p.size() - 2] = 'x';  // the last string loses its terminator
    cases.push_back({"string not terminated inside the pack", p});
  }
  {
    // Whole characters from an odd byte: the pack's last byte starts none.
    auto p = EngPack();
    Put32(p, sizeof(EFI_HII_STRING_PACK) + 4, uint32_t(p.size() - 1));
    cases.push_back({"string at an odd offset without a terminator after it", p});
  }
  {
    auto p = sim::BuildStringPack({u"en", u"English", {u"en"}});
    cases.push_back({"language code of two letters", p});
  }
  {
    auto p = EngPack();
    // Offset 3 lies within the pack but in its own length field, so a check against the pack's end
    // alone would let it through.
    Put32(p, offsetof(EFI_HII_STRING_PACK, LanguageNameString), 3);
    cases.push_back({"language code inside the header", p});
  }
  {
    auto p = EngPack();
    // Length field and vector shrink together: the stated length stays true, but 12 of the
    // header's 22 bytes are gone.
    Put32(p, 0, 10);
    p.resize(10);
    cases.push_back({"string pack shorter than its header", p});
  }
  cases.push_back({"form pack not starting with FORM_SET", sim::BuildIfrPack(sim::MakeOpCode(ifr::FORM))});
  // A walk that advances by the op-code's length would stay on this byte forever. Length 1 in the
  // next case is also less than the two bytes of op-code and length.
  cases.push_back({"op-code of length 0", FormWith({ifr::TEXT, 0, 0, 0})});
  cases.push_back({"op-code of length 1", FormWith({ifr::END_FORM, 1})});
  // Length 4 with three bytes left. The case after it has the op-code byte but no length byte, so
  // the length itself may not be read.
  cases.push_back({"op-code running past the pack", FormWith({ifr::SUBTITLE, 4, 1})});
  cases.push_back({"op-code header cut by the pack's end", FormWith({ifr::END_FORM})});
  // All nine bytes are present, so the bounds hold; the refusal has to come from comparing the
  // length with the fields TEXT needs.
  cases.push_back({"known op-code shorter than its fields", FormWith({ifr::TEXT, 9, 0, 0, 0, 0, 0, 0, 0})});
  {
    std::vector<uint8_t> ops = sim::MakeFormSetOpCode(kFormSetGuid, 1, 0);
    // The op-code's length is lowered to match the bytes kept, so it ends exactly with the pack
    // and only its own minimum size can refuse it.
    ops[1] = 20;
    ops.resize(20);
    cases.push_back({"FORM_SET shorter than 36", sim::BuildIfrPack(ops)});
  }
  cases.push_back({"empty form pack", sim::BuildIfrPack({})});
  {
    auto p = sim::BuildVariablePack(kFormSetGuid, u"Setup", 0, std::vector<uint8_t>(4, 0));
    // "Setup" takes 12 bytes with its terminator and 4 data bytes follow, so a name of 200 bytes
    // runs out of the pack.
    Put32(p, offsetof(EFI_HII_VARIABLE_PACK, VariableNameLength), 200);
    cases.push_back({"variable name past the pack", p});
  }
  {
    auto p = sim::BuildVariablePack(kFormSetGuid, u"", 0, {});
    Put32(p, 0, 20);
    p.resize(20);
    cases.push_back({"variable pack shorter than its header", p});
  }
  {
    // The length says 4, but length and type together already take 6 bytes. All six are present,
    // so the header can be read before it is refused.
    std::vector<uint8_t> p = {4, 0, 0, 0, 1, 0};
    cases.push_back({"pack length below its header", p});
  }
  return cases;
}

class HiiMalformed : public ::testing::Test {
 protected:
  // An empty handle list alone would not show a number used up by a refusal, so a good pack is
  // registered too and must get handle 1. A second call in the same test would fail, because that
  // pack stays registered.
  void ExpectNothingRegistered() {
    EXPECT_TRUE(db.Handles().empty());
    std::vector<uint8_t> good = FormPack();
    PackageList list(nullptr, {good.data()});
    EFI_HII_HANDLE h = 0;
    ASSERT_EQ(hii->NewPack(hii, list.get(), &h), EFI_SUCCESS);
    EXPECT_EQ(h, 1) << "a refused list takes no handle";
  }

  // The hooks capture the pool's address, so the pool is declared before the database and
  // destroyed after it.
  CountingPool pool;
  sim::HiiDatabase db{pool.Hooks()};
  EFI_HII_PROTOCOL* hii = db.Protocol();
};

// A read past the pack faults here instead of failing an expectation, and SCOPED_TRACE names the
// case only for the latter.
TEST_F(HiiMalformed, InsidePackFaultsBeforeAGuardPage) {
  for (const Malformed& c : InsidePackCases()) {
    SCOPED_TRACE(c.what);
    sim::HiiDatabase fresh(pool.Hooks(/*with_extents=*/false));  // no extents: only the packs' own lengths
    GuardedBytes bytes(c.pack);
    PackageList list(nullptr, {bytes.data()});
    // A fresh database would hand out 1, so this value still being there shows that the refused
    // call did not write the handle.
    EFI_HII_HANDLE h = 0x7777;
    EXPECT_EQ(fresh.Protocol()->NewPack(fresh.Protocol(), list.get(), &h), EFI_INVALID_PARAMETER);
    EXPECT_EQ(h, 0x7777) << "no handle is returned";
    EXPECT_TRUE(fresh.Handles().empty());
  }
}

// One database takes every case in turn, so a handle leaked by any of them shows up in the check
// at the end.
TEST_F(HiiMalformed, TheSameFaultsInsideAPoolBlock) {
  for (const Malformed& c : InsidePackCases()) {
    SCOPED_TRACE(c.what);
    void* block = pool.Copy(c.pack);
    PackageList list(nullptr, {block});
    EFI_HII_HANDLE h = 0;
    EXPECT_EQ(hii->NewPack(hii, list.get(), &h), EFI_INVALID_PARAMETER);
    pool.Free(block);
  }
  ExpectNothingRegistered();
}

TEST_F(HiiMalformed, PacksRunningPastTheirPoolBlockAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto p = FormPack();
    Put32(p, 0, uint32_t(p.size() + 8));
    cases.push_back({"form pack length past the block", p});
  }
  {
    auto group = sim::BuildStringGroup(std::vector<sim::StringPackContents>{{u"eng", u"E", {u"eng"}}});
    group.resize(group.size() - sizeof(EFI_HII_STRING_PACK));
    cases.push_back({"string group without its closing pack", group});
  }
  {
    auto group = sim::BuildStringGroup(std::vector<sim::StringPackContents>{{u"eng", u"E", {u"eng"}}});
    group.resize(group.size() - 10);
    cases.push_back({"closing pack cut short", group});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* block = pool.Copy(c.bytes);
    PackageList list(nullptr, {block});
    EFI_HII_HANDLE h = 0;
    EXPECT_EQ(hii->NewPack(hii, list.get(), &h), EFI_INVALID_PARAMETER);
    pool.Free(block);
  }
  ExpectNothingRegistered();
}

TEST_F(HiiMalformed, HostPacksCarryTheirExtents) {
  std::vector<uint8_t> form = FormPack();
  // The bytes are intact and only the stated extent is one short, so the caller's size must be
  // compared with the pack's length field. The vector is not a pool block, so the hooks know
  // nothing of it.
  const sim::PackSource cut{form.data(), form.size() - 1};
  EFI_HII_HANDLE h = 0;
  EXPECT_EQ(db.NewPack(nullptr, std::span(&cut, 1), &h), EFI_INVALID_PARAMETER);
  const sim::PackSource whole{form.data(), form.size()};
  EXPECT_EQ(db.NewPack(nullptr, std::span(&whole, 1), &h), EFI_SUCCESS);
}

TEST_F(HiiMalformed, AStringGroupMustEndInAClosingPack) {
  // A string pack followed by a form pack: the group is never closed.
  std::vector<uint8_t> bytes = EngPack();
  // The bytes after the string pack are a well-formed pack of another type, so the type must be
  // looked at, not just whether something follows.
  sim::Append(bytes, FormPack());
  PackageList list(nullptr, {bytes.data()});
  EFI_HII_HANDLE h = 0;
  EXPECT_EQ(hii->NewPack(hii, list.get(), &h), EFI_INVALID_PARAMETER);
  ExpectNothingRegistered();
}

TEST_F(HiiMalformed, ListLevelRefusals) {
  std::vector<uint8_t> form = FormPack(), form2 = FormPack();
  std::vector<uint8_t> group = sim::BuildStringGroup(std::vector<sim::StringPackContents>{{u"eng", u"E", {u"eng"}}});
  std::vector<uint8_t> group2 = group;
  EFI_HII_HANDLE h = 0;
  {
    PackageList list(nullptr, {form.data(), nullptr});
    EXPECT_EQ(hii->NewPack(hii, list.get(), &h), EFI_INVALID_PARAMETER) << "null pack pointer";
  }
  {
    PackageList list(nullptr, {});
    EXPECT_EQ(hii->NewPack(hii, list.get(), &h), EFI_INVALID_PARAMETER) << "no packs";
  }
  {
    PackageList list(nullptr, {form.data(), form2.data()});
    EXPECT_EQ(hii->NewPack(hii, list.get(), &h), EFI_INVALID_PARAMETER) << "two form packs";
  }
  {
    PackageList list(nullptr, {group.data(), group2.data()});
    EXPECT_EQ(hii->NewPack(hii, list.get(), &h), EFI_INVALID_PARAMETER) << "one language twice";
  }
  {
    PackageList list(nullptr, {form.data()});
    EXPECT_EQ(hii->NewPack(hii, list.get(), nullptr), EFI_INVALID_PARAMETER) << "no handle pointer";
    EXPECT_EQ(hii->NewPack(hii, nullptr, &h), EFI_INVALID_PARAMETER) << "no list";
  }
  ExpectNothingRegistered();
}

}  // namespace
