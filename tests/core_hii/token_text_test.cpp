// Reading a token's text into a fixed buffer (forms/token_text.h): the text
// always ends inside the buffer, a failed read leaves it empty.
#include <gtest/gtest.h>

#include <cstring>

#include "forms/token_text.h"
#include "test_firmware.h"
#include "test_packs.h"

namespace core_hii_test {
namespace {

class TokenTextTest : public FirmwareTest {
 protected:
  void SetUp() override {
    auto eng = Language(u"eng", u"English", 8);
    eng.strings[3] = u"seven77";  // 7 characters: 16 bytes with the terminator
    handle_ = fw.RegisterPacks({FormPack(kSetupVariableGuid, 1), StringGroup({eng})});
  }
  // A buffer of the size ReadTokenText asks for (Room / 2 + 1 characters),
  // filled so that what it leaves shows.
  std::u16string Read(STRING_REF token, UINTN room, EFI_STATUS* status) {
    std::u16string buffer(room / 2 + 1, u'#');
    *status = ReadTokenText(Hii(), handle_, token, kTrue, buffer.data(), room);
    EXPECT_EQ(buffer.back(), 0) << "the last place stays the terminator";
    return std::u16string(buffer.c_str());
  }
  EFI_HII_HANDLE handle_ = 0;
};

TEST_F(TokenTextTest, ATextThatExactlyFillsTheRoomIsReadWhole) {
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ(Read(3, 16, &status), u"seven77");
  EXPECT_EQ(status, EFI_SUCCESS);
  // One byte pair short of the terminator: the database refuses, the text is empty.
  EXPECT_EQ(Read(3, 14, &status), u"");
  EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Read(999, 64, &status), u"");
  EXPECT_TRUE(IsError(status));
}

TEST_F(TokenTextTest, ADatabaseThatWritesNoTerminatorStillEndsInsideTheBuffer) {
  // It fills all the room it was offered with text and no terminator.
  fw.get_string = [](EFI_HII_HANDLE, STRING_REF, UINTN* length, CHAR16* buffer) {
    for (UINTN i = 0; i < *length / 2; ++i) buffer[i] = u'z';
    return EFI_SUCCESS;
  };
  EFI_STATUS status = EFI_DEVICE_ERROR;
  EXPECT_EQ(Read(3, 10, &status), u"zzzzz");
  EXPECT_EQ(status, EFI_SUCCESS);

  // A read that fails after writing leaves no half text behind.
  fw.get_string = [](EFI_HII_HANDLE, STRING_REF, UINTN*, CHAR16* buffer) {
    buffer[0] = u'p';
    buffer[1] = u'q';
    return EFI_DEVICE_ERROR;
  };
  EXPECT_EQ(Read(3, 10, &status), u"");
  EXPECT_EQ(status, EFI_DEVICE_ERROR);
}

}  // namespace
}  // namespace core_hii_test
