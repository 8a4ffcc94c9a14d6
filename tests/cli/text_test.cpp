/*
 * Pins the exact results of the quoting helpers, the case-folding edit distance and the trimming
 * of trailing whitespace. The tests pass literals and share no state, so their order does not
 * matter. Expectations in raw strings spell escapes out as backslash text; those in ordinary
 * strings hold the real bytes.
 */
#include "cli/text.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(Quote, EscapesQuotesAndNonPrintable) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"scan", R"("scan")"},
      {"", R"("")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"a\nb\tc\rd\a\b\f\v", R"("a\nb\tc\rd\a\b\f\v")"},
      {std::string("\x01\x1b\x7f", 3), R"("\x01\x1b\x7f")"},
      {std::string(1, '\0'), R"("\x00")"},
      {"caf\xc3\xa9 \xf0\x9f\x9a\x80", "\"caf\xc3\xa9 \xf0\x9f\x9a\x80\""},  // printable stays
      {"bad\xff\xc3", R"("bad\xff\xc3")"},                                   // not UTF-8
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                                 // a surrogate is not UTF-8
      {"\xc0\xaf", R"("\xc0\xaf")"},                                         // overlong
      {"nb\xc2\xa0sp", R"("nb\u00a0sp")"},                                   // no-break space
      {"\xc2\x85", R"("\u0085")"},                                           // C1 control
      {"\xef\xbb\xbf", R"("\ufeff")"},                                       // byte order mark
      {"\xe2\x80\xa8", R"("\u2028")"},                                       // line separator
      {"\xee\x80\x80", R"("\ue000")"},                                       // private use
      {"\xf4\x8f\xbf\xbd", R"("\U0010fffd")"},                               // private use, plane 16
      {"\xe2\x9c\xa6", "\"\xe2\x9c\xa6\""},                                  // ✦
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(Quote, SingleCharacterInSingleQuotes) {
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('\''), R"('\'')");
  EXPECT_EQ(QuoteChar('"'), R"('"')");
  EXPECT_EQ(QuoteChar('\\'), R"('\\')");
  EXPECT_EQ(QuoteChar('\0'), R"('\x00')");
  EXPECT_EQ(QuoteChar('\n'), R"('\n')");
  // A byte beyond ASCII reads as the code point of that value.
  EXPECT_EQ(QuoteChar(0xE9), "'\xc3\xa9'");
  // Quote would see a lone 0x85 as broken UTF-8 and write \x85; here the value is already a code
  // point.
  EXPECT_EQ(QuoteChar(0x85), R"('\u0085')");
  EXPECT_EQ(QuoteChar(0xA0), R"('\u00a0')");
}

TEST(Quote, WordsInBackQuotesWhereTheyFit) {
  EXPECT_EQ(QuoteWordsBackquoted({"nosuch"}), "[`nosuch`]");
  EXPECT_EQ(QuoteWordsBackquoted({"a", "b c"}), "[`a` `b c`]");
  EXPECT_EQ(QuoteWordsBackquoted({}), "[]");
  EXPECT_EQ(QuoteWordsBackquoted({"tab\there"}), "[`tab\there`]");
  // The style is chosen word by word: a back quote or newline moves that word alone to double
  // quotes, though a tab does not.
  EXPECT_EQ(QuoteWordsBackquoted({"a`b", "x\ny", "ok"}), R"(["a`b" "x\ny" `ok`])");
  EXPECT_EQ(QuoteWordsBackquoted({"bad\xff"}), R"(["bad\xff"])");
  EXPECT_EQ(QuoteWordsBackquoted({"\xef\xbb\xbfx"}), R"(["\ufeffx"])");
}

TEST(Levenshtein, CountsEditsIgnoringAsciiCase) {
  // Swapped neighbours cost two substitutions, not one transposition.
  EXPECT_EQ(LevenshteinFold("sacn", "scan"), 2);
  EXPECT_EQ(LevenshteinFold("SCAN", "scan"), 0);
  // k to s, e to i, then an added g.
  EXPECT_EQ(LevenshteinFold("kitten", "sitting"), 3);
  EXPECT_EQ(LevenshteinFold("", "push"), 4);
  EXPECT_EQ(LevenshteinFold("s", "status"), 5);
  EXPECT_EQ(LevenshteinFold("pus", "push"), 1);
}

TEST(TrimTrailingSpace, RemovesOnlyTheEnd) {
  EXPECT_EQ(TrimTrailingSpace("  a b \n\t \r\n"), "  a b");
  EXPECT_EQ(TrimTrailingSpace(" \n"), "");
}

}  // namespace
}  // namespace cli
