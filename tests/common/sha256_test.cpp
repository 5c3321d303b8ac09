#include "common/sha256.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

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
  EXPECT_EQ(digestOf({all.substr(0, 1), all.substr(1, 65535), all.substr(65536)}),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(digestOf({"a", "", "bc"}), digestOf({"abc"}));
}

TEST(LowerHex, WritesTwoLowerCaseDigitsPerByteHighNibbleFirst) {
  EXPECT_EQ(lowerHex(std::string("\x00\x0F\xA0\xFF", 4)), "000fa0ff");
  EXPECT_EQ(lowerHex(""), "");
}

}  // namespace
}  // namespace qd
