#include "cmdline.h"

#include <utility>

namespace {

bool AtEnd(std::string_view Line, size_t Position) {
  return Position >= Line.size() || Line[Position] == '\0';
}

// Unsigned, so that bytes from 128 up are never taken for blanks.
bool IsSeparator(std::string_view Line, size_t Position) {
  const auto Byte = static_cast<unsigned char>(Line[Position]);
  return Byte >= 1 && Byte <= 32;
}

bool IsQuote(std::string_view Line, size_t Position) {
  return !AtEnd(Line, Position) && Line[Position] == '"';
}

// Appends the character at Position to Argument and steps past it: two
// bytes for a lead byte, unless the line ends after it.
void TakeCharacter(std::string_view Line, size_t& Position,
                   TIsLeadByte IsLeadByte, std::string& Argument) {
  const auto Byte = static_cast<unsigned char>(Line[Position]);
  Argument += Line[Position++];
  if (IsLeadByte(Byte) && !AtEnd(Line, Position)) Argument += Line[Position++];
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view Line,
                                          TIsLeadByte IsLeadByte) {
  std::vector<std::string> Arguments;
  size_t Position = 0;
  for (;;) {
    for (;;) {
      while (!AtEnd(Line, Position) && IsSeparator(Line, Position)) ++Position;
      if (!(IsQuote(Line, Position) && IsQuote(Line, Position + 1))) break;
      Position += 2;
    }
    if (AtEnd(Line, Position)) return Arguments;

    std::string Argument;
    while (!AtEnd(Line, Position) && !IsSeparator(Line, Position)) {
      if (!IsQuote(Line, Position)) {
        TakeCharacter(Line, Position, IsLeadByte, Argument);
        continue;
      }
      ++Position;
      while (!AtEnd(Line, Position) && !IsQuote(Line, Position))
        TakeCharacter(Line, Position, IsLeadByte, Argument);
      if (IsQuote(Line, Position)) ++Position;
    }
    Arguments.push_back(std::move(Argument));
  }
}
