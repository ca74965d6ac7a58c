// SPDX-License-Identifier: MIT
// A reader of the programs' output, written from the documented rule and not
// from the code that prints: it reads a printed name back, and splits text
// into lines the way a Unicode line splitter (Python's str.splitlines) does.
#ifndef QUENLO_TESTS_PRINTED_NAMES_H
#define QUENLO_TESTS_PRINTED_NAMES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The name a printed name stands for, the same way on every system: one that
// starts with a backslash is escaped (\\, \n, \r, \t, \xHH after that first
// backslash), any other is the name itself. Nothing for a broken escape.
inline std::optional<std::string> ReadPrintedName(std::string_view Printed) {
  if (Printed.empty() || Printed[0] != '\\') return std::string(Printed);
  const auto HexDigit = [](char Digit) {
    if (Digit >= '0' && Digit <= '9') return Digit - '0';
    if (Digit >= 'A' && Digit <= 'F') return Digit - 'A' + 10;
    return -1;
  };
  std::string Name;
  for (size_t Index = 1; Index < Printed.size(); ++Index) {
    if (Printed[Index] != '\\') {
      Name += Printed[Index];
      continue;
    }
    if (++Index == Printed.size()) return std::nullopt;
    switch (Printed[Index]) {
      case '\\': Name += '\\'; break;
      case 'n': Name += '\n'; break;
      case 'r': Name += '\r'; break;
      case 't': Name += '\t'; break;
      case 'x': {
        if (Printed.size() - Index < 3) return std::nullopt;
        const int High = HexDigit(Printed[Index + 1]), Low = HexDigit(Printed[Index + 2]);
        if (High < 0 || Low < 0) return std::nullopt;
        Name += static_cast<char>(High * 16 + Low);
        Index += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return Name;
}

// Text, taken as UTF-8 (a byte that starts no valid sequence is one
// character that breaks no line), split where str.splitlines splits: LF, CR,
// CR LF, VT, FF, 1C to 1E, U+0085, U+2028 and U+2029.
inline std::vector<std::string> UnicodeLines(std::string_view Text) {
  std::vector<std::string> Lines;
  std::string Line;
  size_t Index = 0;
  const auto Byte = [&](size_t At) {
    return At < Text.size() ? static_cast<unsigned char>(Text[At]) : 0u;
  };
  while (Index < Text.size()) {
    size_t Break = 0;  // the length of the line break here
    const unsigned First = Byte(Index);
    if (First == '\r' && Byte(Index + 1) == '\n') Break = 2;
    else if (First == '\n' || First == '\r' || First == 0x0B || First == 0x0C ||
             (First >= 0x1C && First <= 0x1E))
      Break = 1;
    else if (First == 0xC2 && Byte(Index + 1) == 0x85) Break = 2;
    else if (First == 0xE2 && Byte(Index + 1) == 0x80 &&
             (Byte(Index + 2) == 0xA8 || Byte(Index + 2) == 0xA9))
      Break = 3;
    if (Break == 0) {
      Line += Text[Index++];
      continue;
    }
    Lines.push_back(Line);
    Line.clear();
    Index += Break;
  }
  if (!Line.empty()) Lines.push_back(Line);
  return Lines;
}

#endif  // QUENLO_TESTS_PRINTED_NAMES_H
