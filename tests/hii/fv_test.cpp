// The simulated firmware volume: FFS files and their sections, ReadSection,
// and the file path and device handle of a loaded image.
#include <gtest/gtest.h>

#include "services/guids.h"
#include "hii_test_support.h"
#include "sim/fv/firmware_volume.h"

using namespace hii_test;

namespace {

constexpr EFI_GUID kDriverFile = GuidFromText("7A1E5C3B-49D2-4B6F-9E0D-2C8A41F6B703");
constexpr EFI_GUID kOtherFile = GuidFromText("0D54B3E2-1C9A-4F07-8B6E-5A3D2F1E9C84");

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// A volume over a counting pool, so that tests can check both what ReadSection allocates and that
// it is given back. The pool is declared before the volume because the volume is built from its
// hooks.
class FvTest : public ::testing::Test {
 protected:
  // PE32, resource A, raw, resource B (odd size), resource C.
  sim::FfsFile DriverFile() {
    sim::FfsFile f;
    f.name = kDriverFile;
    // Sections start on 4-byte boundaries after the 24-byte file header, each with a 4-byte header
    // of its own: PE32 at 24, A at 32, raw at 40, B at 44 and C at 56. The odd sizes of A and B
    // are what make padding necessary.
    f.sections = {{sim::kSectionPe32, Bytes({'M', 'Z', 0, 0})},
                  {sim::kSectionFreeformSubtypeGuid, Bytes({0xA1, 0xA2, 0xA3})},
                  {sim::kSectionRaw, Bytes({})},
                  {sim::kSectionFreeformSubtypeGuid, Bytes({0xB1, 0xB2, 0xB3, 0xB4, 0xB5})},
                  {sim::kSectionFreeformSubtypeGuid, Bytes({0xC1})}};
    return f;
  }

  // Reads one section into a buffer the volume allocates, copies it to *out and frees it, so
  // callers can expect no outstanding blocks. On an error *out is left as it was and no buffer may
  // have been handed back.
  EFI_STATUS Read(const EFI_GUID& file, UINT8 type, UINTN instance, std::vector<uint8_t>* out) {
    // A null buffer asks ReadSection to allocate; a non-null one would be taken as the caller's
    // own, with size as its capacity.
    VOID* buffer = nullptr;
    UINTN size = 0;
    // Starts out non-zero so that the later check for 0 proves the value was written.
    UINT32 auth = 0xFFFF;
    const EFI_STATUS s = fvp->ReadSection(fvp, &file, type, instance, &buffer, &size, &auth);
    if (!IsError(s)) {
      out->assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
      EXPECT_EQ(auth, 0u);
      pool.Free(buffer);
    } else {
      EXPECT_EQ(buffer, nullptr);
    }
    return s;
  }

  CountingPool pool;
  sim::FirmwareVolume fv{pool.Hooks()};
  EFI_FIRMWARE_VOLUME_PROTOCOL* fvp = fv.Protocol();
};

TEST_F(FvTest, ReadSectionCountsInstancesPerType) {
  std::string error;
  ASSERT_TRUE(fv.AddFfsImage(sim::BuildFfsFile(DriverFile()), &error)) << error;
  struct Case {
    UINT8 type;
    UINTN instance;
    EFI_STATUS status;
    std::vector<uint8_t> data;
  };
  // Instances are counted among sections of the requested type: instance 1 of the free-form type
  // is B, although B is the fourth section. With kSectionAll every section counts, so instance 3
  // is B as well. An empty section is found and gives no data, unlike a missing one.
  const Case cases[] = {
      {sim::kSectionFreeformSubtypeGuid, 0, EFI_SUCCESS, {0xA1, 0xA2, 0xA3}},
      {sim::kSectionFreeformSubtypeGuid, 1, EFI_SUCCESS, {0xB1, 0xB2, 0xB3, 0xB4, 0xB5}},
      {sim::kSectionFreeformSubtypeGuid, 2, EFI_SUCCESS, {0xC1}},
      {sim::kSectionFreeformSubtypeGuid, 3, EFI_NOT_FOUND, {}},
      {sim::kSectionPe32, 0, EFI_SUCCESS, {'M', 'Z', 0, 0}},
      {sim::kSectionRaw, 0, EFI_SUCCESS, {}},
      {sim::kSectionVersion, 0, EFI_NOT_FOUND, {}},
      {sim::kSectionAll, 3, EFI_SUCCESS, {0xB1, 0xB2, 0xB3, 0xB4, 0xB5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " instance " << c.instance);
    std::vector<uint8_t> data;
    EXPECT_EQ(Read(kDriverFile, c.type, c.instance, &data), c.status);
    EXPECT_EQ(data, c.data);
  }
  std::vector<uint8_t> data;
  EXPECT_EQ(Read(kOtherFile, sim::kSectionFreeformSubtypeGuid, 0, &data), EFI_NOT_FOUND);
  EXPECT_EQ(pool.Outstanding(), 0u);
  // Eight table cases and the read of the other file: calls that find nothing are counted too.
  EXPECT_EQ(fv.ReadSectionCalls(), 9u);
}

TEST_F(FvTest, BuiltFilesHaveTheFfsLayout) {
  const std::vector<uint8_t> file = sim::BuildFfsFile(DriverFile());
  // Header: name, checksums, type, attributes, 24-bit size, state.
  EXPECT_EQ(std::memcmp(file.data(), &kDriverFile, 16), 0);
  EXPECT_EQ(file[18], sim::kFvFileTypeDriver);
  // The size is a 24-bit little-endian number and includes the header.
  EXPECT_EQ(size_t(file[20] | file[21] << 8 | file[22] << 16), file.size());
  // The 24 header bytes add up to zero modulo 256 once the file checksum at 17 and the state at 23
  // are left out.
  uint8_t sum = 0;
  for (size_t i = 0; i < 24; ++i)
    if (i != 17 && i != 23) sum = uint8_t(sum + file[i]);
  EXPECT_EQ(sum, 0) << "header checksum";
  // First section right after the header: size 8 (4 + 4), type PE32.
  EXPECT_EQ(file[24], 8);
  // A section header is a 24-bit size followed by the type, so the type sits at 24 + 3.
  EXPECT_EQ(file[27], sim::kSectionPe32);
  // Second section (3 data bytes, size 7) at 32; the third starts aligned at 40.
  EXPECT_EQ(file[32], 7);
  // A ends at 32 + 7 = 39 and one byte of padding follows; the type of the next section is at 40 +
  // 3.
  EXPECT_EQ(file[43], sim::kSectionRaw);
}

TEST_F(FvTest, SectionsWithTheLongHeaderAreRead) {
  std::vector<uint8_t> file = sim::BuildFfsFile({kOtherFile, sim::kFvFileTypeFreeform, 0, {}});
  // A 24-bit size of 0xFFFFFF means that the real size is in the next four bytes. Here it is 11:
  // the 8-byte long header and three data bytes.
  const std::vector<uint8_t> section = {0xFF, 0xFF, 0xFF, sim::kSectionRaw, 11, 0, 0, 0, 'a', 'b', 'c'};
  sim::Append(file, section);
  // The file is now 24 + 11 = 35 bytes, so the low size byte is enough. The header checksum is not
  // recomputed, and AddFfsImage is expected to take the file all the same.
  file[20] = uint8_t(file.size());
  std::string error;
  ASSERT_TRUE(fv.AddFfsImage(file, &error)) << error;
  std::vector<uint8_t> data;
  ASSERT_EQ(Read(kOtherFile, sim::kSectionRaw, 0, &data), EFI_SUCCESS);
  EXPECT_EQ(data, Bytes({'a', 'b', 'c'}));
}

TEST_F(FvTest, SeveralFilesInARun) {
  sim::FfsFile other{kOtherFile, sim::kFvFileTypeFreeform, 0, {{sim::kSectionRaw, Bytes({1, 2, 3})}}};
  // The pad file has a name of its own, so it would show up in FileNames if it were not skipped.
  sim::FfsFile pad{kFormSetGuid, sim::kFvFileTypePad, 0, {}};
  std::vector<uint8_t> run = sim::BuildFfsImage(std::vector<sim::FfsFile>{DriverFile(), pad, other});
  // The scan has to stop at the 0xFF bytes instead of reading them as another file header.
  run.resize(run.size() + 64, 0xFF);  // free space
  std::string error;
  ASSERT_TRUE(fv.AddFfsImage(run, &error)) << error;
  EXPECT_EQ(fv.FileNames(), (std::vector<EFI_GUID>{kDriverFile, kOtherFile})) << "pad files are skipped";
  std::vector<uint8_t> data;
  ASSERT_EQ(Read(kOtherFile, sim::kSectionRaw, 0, &data), EFI_SUCCESS);
  EXPECT_EQ(data, Bytes({1, 2, 3}));
}

TEST_F(FvTest, MalformedImagesAddNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases;
  const std::vector<uint8_t> good = sim::BuildFfsFile(DriverFile());
  {
    auto f = good;
    // Four bytes more than the image holds; the total still fits in the low size byte.
    f[20] = uint8_t(f.size() + 4);
    cases.push_back({"file size past the image", f});
  }
  {
    auto f = good;
    // 20 is less than the 24 bytes of the file header.
    f[20] = 20;
    f[21] = f[22] = 0;
    cases.push_back({"file size below its header", f});
  }
  {
    auto f = good;
    f[24] = 200;  // the first section claims 200 bytes
    cases.push_back({"section past its file", f});
  }
  {
    auto f = good;
    // A section needs at least its own 4-byte header, so 3 is too small; a reader that trusted it
    // would advance by less than a header.
    f[24] = 3;
    cases.push_back({"section below its header", f});
  }
  {
    auto f = good;
    f.resize(10);
    cases.push_back({"header cut short", f});
  }
  // Each broken image is placed behind a well-formed file. The volume is shared by all cases and
  // has to stay empty throughout, which shows that an image is added whole or not at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> run = sim::BuildFfsFile({kOtherFile, sim::kFvFileTypeRaw, 0, {}});
    // Files in a run start on 8-byte boundaries, so the length is rounded up: 24 stays 24, while
    // 25 would become 32.
    run.resize((run.size() + 7) & ~size_t(7), 0xFF);
    sim::Append(run, c.image);
    std::string error;
    EXPECT_FALSE(fv.AddFfsImage(run, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fv.FileNames().empty()) << "the good file before it is not added either";
  }
}

TEST_F(FvTest, TestsCanAddSectionsByHand) {
  // The first call creates the file and the second appends to it, so the two sections become
  // instances 0 and 1.
  fv.AddSection(kOtherFile, sim::kSectionFreeformSubtypeGuid, Bytes({1}));
  fv.AddSection(kOtherFile, sim::kSectionFreeformSubtypeGuid, Bytes({2, 2}));
  std::vector<uint8_t> data;
  ASSERT_EQ(Read(kOtherFile, sim::kSectionFreeformSubtypeGuid, 1, &data), EFI_SUCCESS);
  EXPECT_EQ(data, Bytes({2, 2}));
  // A file added again under the same name replaces the first.
  fv.AddFile({kOtherFile, sim::kFvFileTypeRaw, 0, {{sim::kSectionRaw, Bytes({9})}}});
  // The new file has a raw section alone. Finding no free-form section shows that the old contents
  // were replaced and not merged.
  EXPECT_EQ(Read(kOtherFile, sim::kSectionFreeformSubtypeGuid, 0, &data), EFI_NOT_FOUND);
}

TEST_F(FvTest, CallerBufferAndRefusals) {
  fv.AddFile(DriverFile());
  uint8_t small[2] = {0, 0};
  // With a non-null buffer ReadSection copies into the caller's memory and allocates nothing. The
  // section has three bytes and two fit: the first two are copied, the warning is returned and
  // size becomes the full 3.
  VOID* buffer = small;
  UINTN size = sizeof small;
  EXPECT_EQ(fvp->ReadSection(fvp, &kDriverFile, sim::kSectionFreeformSubtypeGuid, 0, &buffer, &size, nullptr),
            sim::kWarnBufferTooSmall);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(small[1], 0xA2);
  // size still holds 3 from the call above while the buffer has two bytes, so reset it before
  // adding a read here that is meant to succeed. These calls are refused before they copy.
  EXPECT_EQ(fvp->ReadSection(fvp, nullptr, 0x18, 0, &buffer, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fvp->ReadSection(fvp, &kDriverFile, 0x18, 0, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fvp->ReadSection(fvp, &kDriverFile, 0x18, 0, &buffer, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fvp->GetVolumeAttributes(fvp, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(fvp->ReadFile(fvp, &kDriverFile, &buffer, &size, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
  // Unsupported members are recorded by name, in the order they were called.
  EXPECT_EQ(fv.UnsupportedCalls(), (std::vector<std::string>{"GetVolumeAttributes", "ReadFile"}));
  EXPECT_EQ(pool.allocations, 0);
}

// ---------------------------------------------------------------------------
// Loaded images
// ---------------------------------------------------------------------------

struct FakeInstall {
  // The state is static because Install is called through a plain function pointer that carries no
  // context. The handle is just a recognisable non-null value and is not dereferenced.
  static inline EFI_HANDLE next = reinterpret_cast<EFI_HANDLE>(0x1000);
  static inline const EFI_GUID* guid = nullptr;
  static inline void* interface = nullptr;
  static EFI_STATUS EFIAPI Install(EFI_HANDLE* handle, const EFI_GUID* g, EFI_INTERFACE_TYPE, VOID* i) {
    // A null handle asks for a new one, as in the real service; a handle already set is kept.
    if (!*handle) *handle = next;
    guid = g;
    interface = i;
    return EFI_SUCCESS;
  }
};

TEST_F(FvTest, LoadedImageNamesItsFileAndTheVolumeHandle) {
  // Every other boot service stays null, so Install can get by with InstallProtocolInterface
  // alone.
  EFI_BOOT_SERVICES bs{};
  bs.InstallProtocolInterface = FakeInstall::Install;
  ASSERT_EQ(fv.Install(&bs), EFI_SUCCESS);
  EXPECT_EQ(*FakeInstall::guid, kFirmwareVolumeProtocolGuid);
  EXPECT_EQ(FakeInstall::interface, fvp);
  EXPECT_EQ(fv.Handle(), FakeInstall::next);

  EFI_LOADED_IMAGE_PROTOCOL image{};
  // Has to follow Install, because the image's DeviceHandle is the handle the volume received
  // there.
  fv.DescribeLoadedImage(image, kDriverFile);
  EXPECT_EQ(image.DeviceHandle, FakeInstall::next);
  ASSERT_NE(image.FilePath, nullptr);
  const auto* p = reinterpret_cast<const uint8_t*>(image.FilePath);
  EXPECT_EQ(p[0], MEDIA_DEVICE_PATH);
  EXPECT_EQ(p[1], MEDIA_PIWG_FW_FILE_DP);
  // The node length is a little-endian 16-bit value in bytes 2 and 3: a 4-byte header and a
  // 16-byte GUID make 20. The end node therefore starts at byte 20 and is 4 bytes long.
  EXPECT_EQ(p[2], 20);
  EXPECT_EQ(p[3], 0);
  EXPECT_EQ(std::memcmp(p + 4, &kDriverFile, 16), 0);
  EXPECT_EQ(p[20], END_DEVICE_PATH_TYPE);
  EXPECT_EQ(p[21], END_ENTIRE_DEVICE_PATH_SUBTYPE);
  EXPECT_EQ(p[22], 4);
  EXPECT_EQ(sim::FvFileNameOf(image.FilePath), kDriverFile);
  EXPECT_EQ(fv.FilePath(kDriverFile), image.FilePath) << "one path per file";

  // A path made of an end node alone names no file, which gives nullopt and not an empty GUID.
  const EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  EXPECT_EQ(sim::FvFileNameOf(&end), std::nullopt);
}

// The registration path end to end: the HII resource section read through
// ReadSection into pool memory, its packs registered by pointers into that
// buffer, the buffer freed; the database keeps its copies.
TEST_F(FvTest, ResourceSectionPacksRegisterFromTheSectionBuffer) {
  const std::vector<uint8_t> form = sim::BuildIfrPack(SmallFormSetOps());
  const std::vector<uint8_t> strings = sim::BuildStringGroup(EngFra());
  const std::vector<uint8_t> section =
      sim::BuildHiiResourceSection(kHiiResourceSectionGuid, std::vector<std::vector<uint8_t>>{form, strings}, 3);
  fv.AddSection(kDriverFile, sim::kSectionPe32, Bytes({'M', 'Z'}));
  fv.AddSection(kDriverFile, sim::kSectionFreeformSubtypeGuid, section);

  VOID* buffer = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  ASSERT_EQ(fvp->ReadSection(fvp, &kDriverFile, 0x18, 0, &buffer, &size, &auth), EFI_SUCCESS);
  ASSERT_EQ(size, section.size());
  auto* bytes = static_cast<uint8_t*>(buffer);
  EXPECT_EQ(std::memcmp(bytes, &kHiiResourceSectionGuid, 16), 0);
  EXPECT_EQ(sim::ReadLe(bytes + 16, 4), 3u);

  sim::HiiDatabase db(pool.Hooks());
  // The packs start at 20, after the 16-byte GUID and a 4-byte number, and lie back to back, so
  // the strings begin where the form pack ends.
  PackageList list(&kFormSetGuid, {bytes + 20, bytes + 20 + form.size()});
  EFI_HII_HANDLE h = 0;
  ASSERT_EQ(db.Protocol()->NewPack(db.Protocol(), list.get(), &h), EFI_SUCCESS);
  // Freed before the lookups on purpose: they can succeed only from the database's own copies.
  pool.Free(buffer);
  EXPECT_EQ(db.String(h, 6, u"fra"), u"Texte");
  EXPECT_EQ(db.HandleInfo(h)->form_class, 1);
}

}  // namespace
