// SPDX-License-Identifier: MIT
// libFuzzer target for the Windows host's name handling, on any host:
// - the input's byte pairs as a UTF-16 command line: no crash, no read past
//   its end, and the arguments, quoted again, split back into themselves;
// - those units go through WTF-8 and come back the same, and any bytes
//   decode to units that then survive the same trip;
// - the input as an 8-bit line of a Shift JIS-shaped code page splits as the
//   old 8-bit splitter split it;
// - wildcard matching agrees with a plain table of every prefix pair;
// - the input as a name, printed in either form, holds no control character
//   or line break and reads back as the name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ansi_command_line.h"
#include "cmdline.h"
#include "names.h"
#include "printed_names.h"
#include "wide.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// Slow and plain: Match[i][j] says whether the first i characters of the
// pattern match the first j of the name.
bool ReferenceMatch(const std::u32string& Pattern, const std::u32string& Name) {
  std::vector<std::vector<bool>> Match(Pattern.size() + 1,
                                       std::vector<bool>(Name.size() + 1, false));
  Match[0][0] = true;
  for (size_t I = 1; I <= Pattern.size(); ++I)
    for (size_t J = 0; J <= Name.size(); ++J) {
      if (Pattern[I - 1] == U'*')
        Match[I][J] = Match[I - 1][J] || (J > 0 && Match[I][J - 1]);
      else
        Match[I][J] = J > 0 && Match[I - 1][J - 1] &&
                      (Pattern[I - 1] == U'?' || Pattern[I - 1] == Name[J - 1]);
    }
  return Match[Pattern.size()][Name.size()];
}

// Code points from the units, a pair as one, the way the matcher counts.
std::u32string Characters(const std::u16string& Units) {
  std::u32string Out;
  for (size_t I = 0; I < Units.size(); ++I) {
    const char32_t Unit = Units[I];
    if (Unit >= 0xD800 && Unit <= 0xDBFF && I + 1 < Units.size() && Units[I + 1] >= 0xDC00 &&
        Units[I + 1] <= 0xDFFF) {
      Out += 0x10000 + ((Unit - 0xD800) << 10) + (Units[I + 1] - 0xDC00);
      ++I;
    } else {
      Out += Unit;
    }
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Exactly as many units as the input holds and no terminator:
  // AddressSanitizer stops any read past the line's end.
  const size_t Count = Size / 2;
  std::unique_ptr<char16_t[]> Units(new char16_t[Count]);
  for (size_t I = 0; I < Count; ++I)
    Units[I] = static_cast<char16_t>(Data[2 * I] | (Data[2 * I + 1] << 8));
  const std::u16string_view Line(Units.get(), Count);

  std::vector<std::u16string> NonEmpty;
  std::u16string Requoted = u"program";
  for (const auto& Argument : SplitCommandLine(Line)) {
    if (Argument.empty()) continue;
    NonEmpty.push_back(Argument);
    Requoted.append(u" \"").append(Argument).append(u"\"");
  }
  std::vector<std::u16string> Again = SplitCommandLine(Requoted);
  Again.erase(Again.begin());
  Check(Again == NonEmpty);

  Check(Wtf8ToUtf16(Utf16ToWtf8(Line)) == Line);
  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  const std::u16string Decoded = Wtf8ToUtf16(Bytes);
  Check(Wtf8ToUtf16(Utf16ToWtf8(Decoded)) == Decoded);

  if (const auto Wide = ModelToUtf16(Bytes)) {
    std::vector<std::u16string> FromAnsi;
    for (const auto& Argument : SplitAnsiCommandLine(Bytes, ModelIsLeadByte))
      FromAnsi.push_back(*ModelToUtf16(Argument));
    Check(SplitCommandLine(*Wide) == FromAnsi);
  }

  for (const TNameForm Form : {TNameForm::Posix, TNameForm::Windows}) {
    const std::string Printed = PrintedName(Bytes, Form);
    for (const char Char : Printed)
      Check(static_cast<unsigned char>(Char) >= 0x20 && Char != 0x7F);
    Check(UnicodeLines(Printed).size() <= 1);
    Check(ReadPrintedName(Printed) == Bytes);
  }

  // The first unit picks where the pattern ends and the name begins; short
  // enough for the table.
  if (Count > 1 && Count < 200) {
    const size_t Split = 1 + Units[0] % (Count - 1);
    const std::u16string Pattern(Units.get() + 1, Split - 1);
    const std::u16string Name(Units.get() + Split, Count - Split);
    Check(WildcardMatch(Pattern, Name) == ReferenceMatch(Characters(Pattern), Characters(Name)));
  }
  return 0;
}
