// SPDX-License-Identifier: MIT
// How the program split its command line when it took the 8-bit one
// (GetCommandLineA), kept as the model the UTF-16 splitter must agree with,
// and a code page shaped like Shift JIS to turn such lines into UTF-16 on
// any host.
#ifndef QUENLO_TESTS_ANSI_COMMAND_LINE_H
#define QUENLO_TESTS_ANSI_COMMAND_LINE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using TIsLeadByte = bool (*)(unsigned char Byte);

// Bytes 1 to 32 separate, double quotes group and are dropped, a "" pair
// where an argument starts is skipped, a lead byte takes the next byte along.
inline std::vector<std::string> SplitAnsiCommandLine(std::string_view Line,
                                                     TIsLeadByte IsLeadByte) {
  const auto AtEnd = [Line](size_t At) { return At >= Line.size() || Line[At] == '\0'; };
  const auto IsBlank = [Line](size_t At) {
    const auto Byte = static_cast<unsigned char>(Line[At]);
    return Byte >= 1 && Byte <= 32;
  };
  const auto IsQuote = [&](size_t At) { return !AtEnd(At) && Line[At] == '"'; };
  std::vector<std::string> Arguments;
  size_t At = 0;
  const auto Take = [&](std::string& Argument) {
    const auto Byte = static_cast<unsigned char>(Line[At]);
    Argument += Line[At++];
    if (IsLeadByte(Byte) && !AtEnd(At)) Argument += Line[At++];
  };
  for (;;) {
    for (;;) {
      while (!AtEnd(At) && IsBlank(At)) ++At;
      if (!(IsQuote(At) && IsQuote(At + 1))) break;
      At += 2;
    }
    if (AtEnd(At)) return Arguments;
    std::string Argument;
    while (!AtEnd(At) && !IsBlank(At)) {
      if (!IsQuote(At)) {
        Take(Argument);
        continue;
      }
      ++At;
      while (!AtEnd(At) && !IsQuote(At)) Take(Argument);
      if (IsQuote(At)) ++At;
    }
    Arguments.push_back(std::move(Argument));
  }
}

// Lead and trail bytes where Shift JIS (code page 932) has them.
inline bool ModelIsLeadByte(unsigned char Byte) {
  return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xFC);
}
inline bool ModelIsTrailByte(unsigned char Byte) {
  return Byte >= 0x40 && Byte <= 0xFC && Byte != 0x7F;
}

// The line in UTF-16, one character for one: ASCII as itself, every other
// single byte and every pair to a unit of its own from 0x100 up. None when
// a lead byte has no valid trail byte after it: Windows makes the 8-bit line
// from the UTF-16 one, so such a line never reaches a program.
inline std::optional<std::u16string> ModelToUtf16(std::string_view Bytes) {
  std::u16string Units;
  for (size_t I = 0; I < Bytes.size(); ++I) {
    const auto Byte = static_cast<unsigned char>(Bytes[I]);
    if (Byte < 0x80) {
      Units += static_cast<char16_t>(Byte);
    } else if (!ModelIsLeadByte(Byte)) {
      Units += static_cast<char16_t>(0x100 + Byte);
    } else if (I + 1 < Bytes.size() && ModelIsTrailByte(static_cast<unsigned char>(Bytes[I + 1]))) {
      Units += static_cast<char16_t>(0x4000 + ((Byte - 0x80) << 8) +
                                      static_cast<unsigned char>(Bytes[++I]));
    } else {
      return std::nullopt;
    }
  }
  return Units;
}

#endif  // QUENLO_TESTS_ANSI_COMMAND_LINE_H
