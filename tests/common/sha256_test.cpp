/*
 * Checks hashing, HMAC, hexadecimal text and random keys, mostly against fixed expected values.
 * The SHA-256 tests share one path through digestOf: create a hash, add the pieces in order, then
 * finish it as hexadecimal text.
 */
#include "common/base/sha256.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

// A failed step is noted and a digest that could not be finished becomes "", which matches no
// expected value.
std::string digestOf(std::initializer_list<std::string_view> pieces) {
  auto hash = Sha256::create();
  EXPECT_TRUE(hash.has_value()) << hash.error().text;
  for (const std::string_view piece : pieces) EXPECT_TRUE(hash->add(piece).has_value());
  auto hex = hash->finishHex();
  EXPECT_TRUE(hex.has_value()) << hex.error().text;
  return hex.value_or("");
}

TEST(Sha256, MatchesTheStandardVectors) {
  EXPECT_EQ(digestOf({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digestOf({"abc"}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1000000, 'a');
  EXPECT_EQ(digestOf({million}), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  const std::string million(1000000, 'a');
  const std::string_view all(million);
  // The cuts fall after 1 and after 65536 bytes, with 934464 left, so the first piece leaves a
  // 64-byte block partly filled.
  EXPECT_EQ(digestOf({all.substr(0, 1), all.substr(1, 65535), all.substr(65536)}),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // An empty piece must change nothing.
  EXPECT_EQ(digestOf({"a", "", "bc"}), digestOf({"abc"}));
}

TEST(LowerHex, WritesTwoLowerCaseDigitsPerByteHighNibbleFirst) {
  // The length is given because the first byte is zero and would end a plain C string at once.
  EXPECT_EQ(lowerHex(std::string("\x00\x0F\xA0\xFF", 4)), "000fa0ff");
  EXPECT_EQ(lowerHex(""), "");
}

// RFC 4231, test cases 1, 2 and 6 (a key longer than the block is hashed first).
TEST(HmacSha256, MatchesTheStandardVectors) {
  EXPECT_EQ(hmacSha256Hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmacSha256Hex(std::string(131, '\xaa'),
                          "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(RandomHex, GivesTwoDigitsPerByteAndNeverTheSameKeyTwice) {
  const auto first = randomHex(32), second = randomHex(32);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_TRUE(second.has_value()) << second.error().text;
  // 32 bytes at two digits each.
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);  // equal by chance once in 2^256 runs
}

}  // namespace
}  // namespace qd
