// The hash of the QEMU machine's password store against the published
// test vectors, fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include <string>

#include "firmware/qemu_services/sha256.h"

namespace {

std::string Hex(const UINT8 (&d)[qemu_services::kDigestSize]) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (UINT8 b : d) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

std::string Digest(const std::string& text, size_t piece) {
  qemu_services::Sha256 h;
  for (size_t at = 0; at < text.size(); at += piece) h.Add(text.data() + at, std::min(piece, text.size() - at));
  UINT8 d[qemu_services::kDigestSize];
  h.Finish(d);
  return Hex(d);
}

TEST(Sha256, MatchesThePublishedVectors) {
  const struct {
    std::string text, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: the length needs a block of its own
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases)
    for (size_t piece : {size_t(1000000), size_t(1), size_t(63), size_t(65)})
      EXPECT_EQ(Digest(c.text, piece), c.digest) << c.text.size() << " bytes in pieces of " << piece;
}

}  // namespace
