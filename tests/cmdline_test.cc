// SPDX-License-Identifier: MIT
// The command line splitter of the Windows host, run on every host.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ansi_command_line.h"
#include "cmdline.h"
#include "wide.h"

namespace {

using TArgs = std::vector<std::u16string>;

struct TSplitCase {
  const char* Name;
  // Held as a std::u16string, not a pointer, so a row built with the s suffix keeps what follows
  // an embedded NUL; a plain literal would be cut there.
  std::u16string Line;
  TArgs Expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row. The trace
// adds the row's name, which the message alone would lack.
void ExpectSplits(const TSplitCase* Cases, size_t Count) {
  for (size_t I = 0; I < Count; ++I) {
    SCOPED_TRACE(Cases[I].Name);
    EXPECT_EQ(SplitCommandLine(Cases[I].Line), Cases[I].Expected);
  }
}

TEST(SplitCommandLine, SeparatorsAndQuotes) {
  using namespace std::string_literals;
  // A \x escape takes in as many hex digits as follow it, so literals are broken after one: \x7F
  // and b written together would read as \x7Fb. Quotes vanish but keep the blanks between them:
  // a"b c"d gives ab cd. Where an argument would start, a closed empty pair yields nothing, while
  // a lone quote at the end yields an empty argument.
  const TSplitCase Cases[] = {
      {"empty line", u"", {}},
      {"blanks only", u" \t ", {}},
      {"program name alone", u"quenlo", {u"quenlo"}},
      {"blanks around and between", u"  quenlo  a   b  ", {u"quenlo", u"a", u"b"}},
      {"every unit from 1 to 32 separates",
       u"p\x01" u"a\x09" u"b\x0A" u"c\x0D" u"d\x1A" u"e\x1F" u"f\x20" u"g",
       {u"p", u"a", u"b", u"c", u"d", u"e", u"f", u"g"}},
      {"DEL does not", u"p a\x7F" u"b", {u"p", u"a\x7F" u"b"}},
      {"quoted program name with blanks",
       u"\"C:\\Program Files\\q.exe\" file", {u"C:\\Program Files\\q.exe", u"file"}},
      {"blanks and tabs inside quotes belong", u"p \"a b\tc\" d", {u"p", u"a b\tc", u"d"}},
      {"quotes in mid-argument", u"p a\"b c\"d e", {u"p", u"ab cd", u"e"}},
      {"quote left open runs to the end", u"p \"a b", {u"p", u"a b"}},
      {"lone quote at the end is an empty argument", u"p \"", {u"p", u""}},
      {"empty pair alone is skipped", u"p \"\"", {u"p"}},
      {"empty pair before an argument", u"p \"\" x", {u"p", u"x"}},
      {"empty pairs and blanks repeat", u"p \"\"  \"\"\"\" x", {u"p", u"x"}},
      {"empty pair glued to an argument", u"p \"\"x \"\"\"y z\"", {u"p", u"x", u"y z"}},
      {"empty pair after the start is part of the argument", u"p x\"\"y", {u"p", u"xy"}},
      {"empty pair as program name", u"\"\" p a", {u"p", u"a"}},
      {"backslashes are plain", u"p a\\\"b c\"\\", {u"p", u"a\\b c\\"}},
      {"NUL ends the line", u"p a\0b c"s, {u"p", u"a"}},
  };
  ExpectSplits(Cases, std::size(Cases));
}

// What the 8-bit line turned into lookalikes: fullwidth quotes and slashes,
// other scripts' blanks, and units whose low byte is a blank or a quote.
TEST(SplitCommandLine, CharactersFrom128UpNeverSeparateOrQuote) {
  const TSplitCase Cases[] = {
      {"fullwidth quotation mark", u"p my\uFF02 file.bin", {u"p", u"my\uFF02", u"file.bin"}},
      {"fullwidth quotes do not group", u"p \uFF02a b\uFF02", {u"p", u"\uFF02a", u"b\uFF02"}},
      {"fullwidth solidus and reverse solidus", u"p ..\uFF0Fv.bin sub\uFF3Cv",
       {u"p", u"..\uFF0Fv.bin", u"sub\uFF3Cv"}},
      {"no-break, ideographic and line separator spaces",
       u"p a\u00A0b\u3000c\u2028d\u0085e", {u"p", u"a\u00A0b\u3000c\u2028d\u0085e"}},
      {"low byte is a blank or a quote", u"p a\u0120b\u2022c\u0909d", {u"p", u"a\u0120b\u2022c\u0909d"}},
      {"inside quotes too", u"p \"a\u2022 b\" c", {u"p", u"a\u2022 b", u"c"}},
      {"emoji outside the BMP", u"p emoji-\U0001F600.bin x", {u"p", u"emoji-\U0001F600.bin", u"x"}},
      {"surrogates without partners",
       u"p a\xD800 \xDC00" u"b", {u"p", u"a\xD800", u"\xDC00" u"b"}},
      {"scripts", u"p \u65E5\u672C.bin \u041F\u0440\u0438\u0432\u0435\u0442.bin",
       {u"p", u"\u65E5\u672C.bin", u"\u041F\u0440\u0438\u0432\u0435\u0442.bin"}},
  };
  ExpectSplits(Cases, std::size(Cases));
}

// An 8-bit line of characters the code page has, split by the old rules,
// gives the same arguments as the same line in UTF-16.
void ExpectAgreement(const std::string& Ansi) {
  const auto Wide = ModelToUtf16(Ansi);
  // ASSERT returns from this helper before *Wide is read, but not from the test that called it.
  ASSERT_TRUE(Wide.has_value());
  TArgs FromAnsi;
  // The same steps in the other order: split the bytes first, then convert each argument.
  for (const auto& Argument : SplitAnsiCommandLine(Ansi, ModelIsLeadByte))
    FromAnsi.push_back(*ModelToUtf16(Argument));
  EXPECT_EQ(SplitCommandLine(*Wide), FromAnsi);
}

TEST(SplitCommandLine, AgreesWithTheAnsiSplitOfTheSameLine) {
  using namespace std::string_literals;
  const std::string Lines[] = {
      "p \"a b\" c\"d e\"f \"\"g \"",
      // Trail bytes that are a backslash, a pipe, a letter.
      "\x83p \x82\xA0\x82\xA2 \"\x95\x5C x\" \x83\x7C\x81\x40",
      "p \"\x81\x40\"\"\x81\x40\" \xA5 \xDF\xDF",
      "p a\x81\x40\0b"s,
  };
  for (const auto& Line : Lines) {
    SCOPED_TRACE(Line);
    ExpectAgreement(Line);
  }

  // Random lines, weighted towards the characters that matter.
  std::mt19937 Random(8);
  // The empty pair is an entry of its own so that it turns up often. The bytes from 0x80 up lie
  // outside the lead ranges drawn below, so they stand as single characters.
  const std::string Singles[] = {" ", "\t", "\"", "\"\"", "a", "\\", "\x7F", "\xA5", "\x80", "\xFD"};
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Line;
    const auto Length = Random() % 16;
    for (unsigned I = 0; I < Length; ++I) {
      if (Random() % 3 == 0) {
        // Leads run from 0x81 to 0x9F (0x81 + 30) or from 0xE0 to 0xFC (0xE0 + 28).
        const auto Lead = static_cast<unsigned char>(Random() % 2 ? 0x81 + Random() % 31 : 0xE0 + Random() % 29);
        unsigned char Trail;
        // Draws 0x40 to 0xFC and repeats until the model accepts the byte, so no lead is left
        // without a valid trail.
        do Trail = static_cast<unsigned char>(0x40 + Random() % 0xBD);
        while (!ModelIsTrailByte(Trail));
        Line += static_cast<char>(Lead);
        Line += static_cast<char>(Trail);
      } else {
        Line += Singles[Random() % std::size(Singles)];
      }
    }
    SCOPED_TRACE(Line);
    ExpectAgreement(Line);
    // Stops at the first bad line instead of reporting up to 20000; a failure among the fixed
    // lines also ends the loop after one round.
    if (HasFailure()) break;
  }
}

}  // namespace
