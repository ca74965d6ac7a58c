// The command line splitter of the Windows host, run on every host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline.h"

namespace {

bool NoLeadBytes(unsigned char) { return false; }

// The lead bytes of code page 932 (Shift JIS).
bool ShiftJisLeadBytes(unsigned char Byte) {
  return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xFC);
}

using TArgs = std::vector<std::string>;

struct TSplitCase {
  const char* Name;
  std::string Line;
  TArgs Expected;
};

void ExpectSplits(const TSplitCase* Cases, size_t Count, TIsLeadByte IsLeadByte) {
  for (size_t I = 0; I < Count; ++I) {
    SCOPED_TRACE(Cases[I].Name);
    EXPECT_EQ(SplitCommandLine(Cases[I].Line, IsLeadByte), Cases[I].Expected);
  }
}

TEST(SplitCommandLine, SeparatorsAndQuotes) {
  using namespace std::string_literals;
  const TSplitCase Cases[] = {
      {"empty line", "", {}},
      {"blanks only", " \t ", {}},
      {"program name alone", "quenlo", {"quenlo"}},
      {"blanks around and between", "  quenlo  a   b  ", {"quenlo", "a", "b"}},
      {"every byte from 1 to 32 separates",
       "p\x01" "a\x09" "b\x0A" "c\x0D" "d\x1A" "e\x1F" "f\x20" "g",
       {"p", "a", "b", "c", "d", "e", "f", "g"}},
      {"DEL and bytes from 128 up do not", "p a\x7F" "b c\xA0" "d\xFF",
       {"p", "a\x7F" "b", "c\xA0" "d\xFF"}},
      {"quoted program name with blanks",
       "\"C:\\Program Files\\q.exe\" file", {"C:\\Program Files\\q.exe", "file"}},
      {"blanks and tabs inside quotes belong", "p \"a b\tc\" d", {"p", "a b\tc", "d"}},
      {"quotes in mid-argument", "p a\"b c\"d e", {"p", "ab cd", "e"}},
      {"quote left open runs to the end", "p \"a b", {"p", "a b"}},
      {"lone quote at the end is an empty argument", "p \"", {"p", ""}},
      {"empty pair alone is skipped", "p \"\"", {"p"}},
      {"empty pair before an argument", "p \"\" x", {"p", "x"}},
      {"empty pairs and blanks repeat", "p \"\"  \"\"\"\" x", {"p", "x"}},
      {"empty pair glued to an argument", "p \"\"x \"\"\"y z\"", {"p", "x", "y z"}},
      {"empty pair after the start is part of the argument", "p x\"\"y", {"p", "xy"}},
      {"empty pair as program name", "\"\" p a", {"p", "a"}},
      {"backslashes are plain", "p a\\\"b c\"\\", {"p", "a\\b c\\"}},
      {"NUL ends the line", "p a\0b c"s, {"p", "a"}},
  };
  ExpectSplits(Cases, std::size(Cases), NoLeadBytes);
}

TEST(SplitCommandLine, LeadBytesTakeTheirTrailByte) {
  using namespace std::string_literals;
  const TSplitCase Cases[] = {
      {"trail byte that is a blank", "p a\x81 b c", {"p", "a\x81 b", "c"}},
      {"trail byte that is a quote", "p \x81\" x", {"p", "\x81\"", "x"}},
      {"trail byte that is a quote inside quotes", "p \"\x81\"\" x", {"p", "\x81\"", "x"}},
      {"ordinary two-byte characters", "\x83p \x82\xA0\x82\xA2", {"\x83p", "\x82\xA0\x82\xA2"}},
      {"lead byte last on the line", "p a\x81", {"p", "a\x81"}},
      {"lead byte before NUL", "p a\x81\0b"s, {"p", "a\x81"}},
      {"lead byte last inside quotes", "p \"a\x81", {"p", "a\x81"}},
  };
  ExpectSplits(Cases, std::size(Cases), ShiftJisLeadBytes);
}

TEST(SplitCommandLine, WithoutLeadBytesTheSameBytesSplitDifferently) {
  const TSplitCase Cases[] = {
      {"blank after 0x81", "p a\x81 b c", {"p", "a\x81", "b", "c"}},
      {"quote after 0x81", "p \x81\" x", {"p", "\x81 x"}},
  };
  ExpectSplits(Cases, std::size(Cases), NoLeadBytes);
}

}  // namespace
