/*
 * Checks the certificate bundle compiled into the installer, first against the file in the source
 * tree, then line by line. The walk uses one index over the split text, rebuilds each PEM block as
 * it passes, and has Windows decode and hash it. That hash must equal the SHA-1 written in the
 * comments above the block, so a certificate and its description cannot drift apart.
 */
#include "installer/embedded.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

// The views point into text, which must outlive them. What follows the last line break is kept
// even when empty: "a\n" gives "a" and "".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  result.push_back(text.substr(start));
  return result;
}

// Looks at the alphabet only; padding in the wrong place is left for the decoder to find.
bool isBase64(std::string_view line) {
  return !line.empty() && line.find_first_not_of(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") == std::string_view::npos;
}

// Needs the BEGIN and END lines in pem. A certificate over 16,384 bytes also returns the error
// text, which matches no fingerprint.
std::string sha1Fingerprint(const std::string& pem) {
  BYTE der[16384];
  DWORD derSize = sizeof der;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der, &derSize, nullptr, nullptr)) {
    return "not Base64";
  }
  BYTE hash[20];
  DWORD hashSize = sizeof hash;
  CryptHashCertificate(0, CALG_SHA1, 0, der, derSize, hash, &hashSize);
  std::string hex;
  for (const BYTE b : hash) {
    // Colon, two digits and the terminator fill all four bytes; 0a, ff becomes "0a:ff".
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02x", hex.empty() ? "" : ":", b);
    hex += pair;
  }
  return hex;
}

TEST(CaBundle, IsTheCommittedFileByteForByte) {
  EXPECT_EQ(caBundle().bytes, test::readText(QD_CA_BUNDLE_SOURCE));
}

// A blank line, then per certificate seven comment lines and its PEM block (64 Base64
// characters a line), a blank line between certificates, LF only, ASCII, ending with END.
TEST(CaBundle, HasTheLayoutPhpAndCurlRead) {
  const std::string_view bundle = caBundle().bytes;
  ASSERT_TRUE(bundle.ends_with("\n-----END CERTIFICATE-----\n"));
  for (const char c : bundle) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);

  // The final line break is left out, or the empty line after it would be taken for the start of
  // another certificate.
  const auto all = lines(bundle.substr(0, bundle.size() - 1));
  const char* const comments[] = {"# Issuer: ", "# Subject: ", "# Label: \"", "# Serial: ",
                                  "# MD5 Fingerprint: ", "# SHA1 Fingerprint: ",
                                  "# SHA256 Fingerprint: "};
  size_t at = 0, certificates = 0;
  while (at < all.size()) {
    ASSERT_EQ(all[at++], "") << "line " << at;
    for (const char* comment : comments) {
      ASSERT_LT(at, all.size());
      ASSERT_TRUE(all[at].starts_with(comment)) << "line " << at + 1 << ": " << all[at];
      ++at;
    }
    // After seven comments the index is on the BEGIN line, so two back is the sixth, comments[5].
    const std::string_view sha1 = all[at - 2].substr(std::string_view(comments[5]).size());
    ASSERT_EQ(all[at++], "-----BEGIN CERTIFICATE-----") << "line " << at;
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    while (at < all.size() && all[at] != "-----END CERTIFICATE-----") {
      ASSERT_TRUE(isBase64(all[at])) << "line " << at + 1;
      const bool last = at + 1 < all.size() && all[at + 1] == "-----END CERTIFICATE-----";
      if (!last) {
        EXPECT_EQ(all[at].size(), 64u) << "line " << at + 1;
      } else {
        EXPECT_LE(all[at].size(), 64u) << "line " << at + 1;
      }
      pem += std::string(all[at++]) + "\n";
    }
    ASSERT_LT(at, all.size()) << "unterminated certificate";
    pem += "-----END CERTIFICATE-----\n";
    ++at;
    EXPECT_EQ(sha1Fingerprint(pem), sha1) << "certificate " << certificates;
    ++certificates;
  }
  // A bundle cut off between two certificates would pass everything above; only the count shows
  // it.
  EXPECT_GE(certificates, 100u);
}

}  // namespace
}  // namespace qd::installer
