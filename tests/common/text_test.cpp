#include "common/base/text.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

struct TrimCase {
  std::string input;
  std::string expected;
};

class TrimSpaceTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimSpaceTest, Trims) { EXPECT_EQ(trimSpace(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, TrimSpaceTest, testing::Values(
    TrimCase{"", ""},
    TrimCase{" \t\r\n\v\f", ""},
    TrimCase{"1.26.6\r\n", "1.26.6"},
    TrimCase{"\r\n\r\n 1.26.6 \t\r\n\r\n", "1.26.6"},
    TrimCase{"\xC2\xA0" "1.26.6" "\xE3\x80\x80", "1.26.6"},          // NBSP, ideographic space
    TrimCase{"\xE2\x80\xA8x y\xE2\x80\x89\xC2\x85", "x y"},          // U+2028, U+2009, NEL
    TrimCase{"\xEF\xBB\xBF" "1.26.6", "\xEF\xBB\xBF" "1.26.6"},      // a BOM is not white space
    TrimCase{"Quilvéra Do ", "Quilvéra Do"},
    TrimCase{"x\xE2\x80", "x\xE2\x80"},                             // truncated sequence kept
    // Ill-formed UTF-8 is never white space, even when it would decode to a blank or a tab.
    TrimCase{"\xC0\xA0" "1.26.6", "\xC0\xA0" "1.26.6"},               // overlong U+0020
    TrimCase{"\xE0\x80\xA0" "1.26.6", "\xE0\x80\xA0" "1.26.6"},       // overlong, three bytes
    TrimCase{"\xF8\x80\x80\xA0" "x", "\xF8\x80\x80\xA0" "x"},       // lead byte above F4
    TrimCase{"x\xC0\x89", "x\xC0\x89"},                             // overlong tab, at the end
    TrimCase{"\xED\xA0\x80 x", "\xED\xA0\x80 x"},                  // a surrogate
    TrimCase{"\xF4\x90\x80\x80 x", "\xF4\x90\x80\x80 x"}));      // above U+10FFFF

struct ControlCase {
  std::string text;
  bool control;
};

class ControlCharacterTest : public testing::TestWithParam<ControlCase> {};

TEST_P(ControlCharacterTest, FindsC0DelAndC1Controls) {
  EXPECT_EQ(hasControlCharacter(GetParam().text), GetParam().control);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(Table, ControlCharacterTest, testing::Values(
    ControlCase{"", false},
    ControlCase{"versions\\app-v1.26.6 Ñandú ~ 😀", false},
    ControlCase{"\xC2\xA0\xC2\xA1\xE2\x80\xA8", false},   // NBSP, ¡, U+2028: not controls
    ControlCase{"a\0b"s, true},
    ControlCase{"\0"s, true},
    ControlCase{"a\x01", true},
    ControlCase{"a\tb", true},
    ControlCase{"a\r\nb", true},
    ControlCase{"a\x1F", true},
    ControlCase{"a\x7F", true},
    ControlCase{"a\xC2\x80", true},                        // U+0080
    ControlCase{"a\xC2\x85", true},                        // NEL
    ControlCase{"a\xC2\x9F", true},                        // U+009F
    ControlCase{"a\xC2", false},                            // a cut sequence is no control
    ControlCase{"\xC0\x80", false}));                      // overlong NUL: not a NUL

TEST(Format, ReplacesVerbsInOrder) {
  EXPECT_EQ(format("Modo: %s", "REPARACIÓN"), "Modo: REPARACIÓN");
  EXPECT_EQ(format("ShellExecuteW devolvió %d", 32), "ShellExecuteW devolvió 32");
  EXPECT_EQ(format("%s y %s: 100%%", "a", std::string("b")), "a y b: 100%");
  EXPECT_EQ(format("sin argumentos %s"), "sin argumentos %s");
  EXPECT_EQ(format("%s", "texto con %s dentro"), "texto con %s dentro");
}

TEST(Utf16, RoundTripsAccentsAndAstralCharacters) {
  const std::string text = "Instalación completada 📄";
  EXPECT_EQ(toWide("ó"), L"\u00F3");
  EXPECT_EQ(toUtf8(toWide(text)), text);
  EXPECT_EQ(toWide(""), L"");
}

TEST(EqualFold, IgnoresCaseIncludingAccentedLetters) {
  EXPECT_TRUE(equalFold("Quilvéra Do", "QUILVÉRA DO"));
  EXPECT_TRUE(equalFold("", ""));
  EXPECT_FALSE(equalFold("Quilvera", "Quilvéra"));
  EXPECT_FALSE(equalFold("app", "app2"));
}

TEST(LowerCase, MapsEachCharacterIncludingAccentedOnes) {
  EXPECT_EQ(lowerCase("C:\\USERS\\JOSÉ\\ÑANDÚ Ω"), "c:\\users\\josé\\ñandú ω");
  EXPECT_EQ(lowerCase("ya-en-minúsculas 😀"), "ya-en-minúsculas 😀");
  EXPECT_EQ(lowerCase(""), "");
}

}  // namespace
}  // namespace qd
