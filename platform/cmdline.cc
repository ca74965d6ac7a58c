// SPDX-License-Identifier: MIT
#include "cmdline.h"

#include <utility>

namespace {

bool AtEnd(std::u16string_view Line, size_t Position) {
  return Position >= Line.size() || Line[Position] == u'\0';
}

// Only the units below 128 can be blanks or quotes: no unit of a character
// from 128 up, surrogates included, falls in that range.
bool IsSeparator(std::u16string_view Line, size_t Position) {
  return Line[Position] >= 1 && Line[Position] <= 32;
}

bool IsQuote(std::u16string_view Line, size_t Position) {
  return !AtEnd(Line, Position) && Line[Position] == u'"';
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view Line) {
  std::vector<std::u16string> Arguments;
  size_t Position = 0;
  for (;;) {
    for (;;) {
      while (!AtEnd(Line, Position) && IsSeparator(Line, Position)) ++Position;
      if (!(IsQuote(Line, Position) && IsQuote(Line, Position + 1))) break;
      Position += 2;
    }
    if (AtEnd(Line, Position)) return Arguments;

    std::u16string Argument;
    while (!AtEnd(Line, Position) && !IsSeparator(Line, Position)) {
      if (!IsQuote(Line, Position)) {
        Argument += Line[Position++];
        continue;
      }
      ++Position;
      while (!AtEnd(Line, Position) && !IsQuote(Line, Position))
        Argument += Line[Position++];
      if (IsQuote(Line, Position)) ++Position;
    }
    Arguments.push_back(std::move(Argument));
  }
}
