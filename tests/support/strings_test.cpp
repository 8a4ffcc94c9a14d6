#include "support/strings.h"

#include <gtest/gtest.h>

namespace quorvix {
namespace {

TEST(EscapeControls, ControlCharactersBecomeVisibleOthersStay) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"main", "main"},
           {"feature/é-ü-日本-🚀", "feature/é-ü-日本-🚀"},
           {"a\tb", "a\tb"},
           {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
           {"evil\x1b]0;title\x07\x1b[2J", "evil\\x1b]0;title\\x07\\x1b[2J"},
           {std::string("nul\0x", 5), "nul\\x00x"},
           {"line\nfeed\rreturn", "line\\x0afeed\\x0dreturn"},
           {"\x1f\x20\x7e\x7f", "\\x1f \x7e\\x7f"},
           // C1 written in UTF-8: U+0080, U+009B (CSI), U+009F; U+00A0 is not a control.
           {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\u0080\\u009b\\u009f\xc2\xa0"},
           // Lone bytes: 0x80-0x9F read as C1 by 8-bit terminals; others (Latin-1 text) kept.
           {"\x9b"
            "31m",
            "\\x9b31m"},
           {"caf\xe9", "caf\xe9"},
           // A sequence cut short is not UTF-8: its bytes are judged one by one.
           {"\xe2\x82", "\xe2\\x82"},
       }) {
    EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
  }
}

TEST(DisplayWidth, WideEmojiAndCombiningCharacters) {
  EXPECT_EQ(DisplayWidth(""), 0u);
  EXPECT_EQ(DisplayWidth("commits"), 7u);
  EXPECT_EQ(DisplayWidth("⏳ Walking"), 10u);  // U+23F3 takes two columns
  EXPECT_EQ(DisplayWidth("日本"), 4u);
  EXPECT_EQ(DisplayWidth("e\xcc\x81"), 1u);  // e + combining acute
  EXPECT_EQ(DisplayWidth("\xff"), 1u);
}

TEST(CutToWidth, NeverWiderAndNeverInsideACharacter) {
  EXPECT_EQ(CutToWidth("⏳ Walking history", 0), "");
  EXPECT_EQ(CutToWidth("⏳ Walking history", 1), "");  // the emoji does not fit in one column
  EXPECT_EQ(CutToWidth("⏳ Walking history", 2), "⏳");
  EXPECT_EQ(CutToWidth("⏳ Walking history", 5), "⏳ Wa");
  EXPECT_EQ(CutToWidth("⏳ Walking history", 18), "⏳ Walking history");
  EXPECT_EQ(CutToWidth("⏳ Walking history", 80), "⏳ Walking history");
  EXPECT_EQ(CutToWidth("ae\xcc\x81", 2), "ae\xcc\x81");  // the mark stays with its letter
}

TEST(Trim, EachSideByItsSet) {
  EXPECT_EQ(Trim(" \t\n\r\v\fa b\f\v\r\n\t "), "a b");
  EXPECT_EQ(Trim("  \t  "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("  a\t", " "), "a\t");
  EXPECT_EQ(TrimLeft(" \ta \t", " \t"), "a \t");
  EXPECT_EQ(TrimRight(" \ta \t\r", " \t"), " \ta \t\r");
  EXPECT_EQ(TrimRight(" \ta \t\r", " \t\r"), " \ta");
  // A view of the same text: an all-blank text leaves an empty view at its end.
  std::string_view text = "   ";
  EXPECT_EQ(TrimLeft(text).data(), text.data() + text.size());
}

TEST(AsciiLower, OnlyAsciiLettersChange) {
  EXPECT_EQ(AsciiLower("UTF-8 Auth_Token \xC3\x84 Z@[`{"), "utf-8 auth_token \xC3\x84 z@[`{");
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Location", "lOCATION"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Location", "Locatio"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));  // 0x40 and 0x60 differ by the case bit only
}

}  // namespace
}  // namespace quorvix
