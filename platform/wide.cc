// SPDX-License-Identifier: MIT
#include "wide.h"

#include <algorithm>
#include <vector>

namespace {

constexpr char16_t Replacement = 0xFFFD;

bool IsHighSurrogate(char32_t Unit) { return Unit >= 0xD800 && Unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t Unit) { return Unit >= 0xDC00 && Unit <= 0xDFFF; }

void AppendCodePoint(std::string& Out, char32_t Code) {
  auto Byte = [&Out](char32_t Value) { Out += static_cast<char>(Value); };
  if (Code < 0x80) {
    Byte(Code);
  } else if (Code < 0x800) {
    Byte(0xC0 | (Code >> 6));
    Byte(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Byte(0xE0 | (Code >> 12));
    Byte(0x80 | ((Code >> 6) & 0x3F));
    Byte(0x80 | (Code & 0x3F));
  } else {
    Byte(0xF0 | (Code >> 18));
    Byte(0x80 | ((Code >> 12) & 0x3F));
    Byte(0x80 | ((Code >> 6) & 0x3F));
    Byte(0x80 | (Code & 0x3F));
  }
}

// The characters of Units: a surrogate pair as one, anything else as its unit.
std::vector<char32_t> CodePoints(std::u16string_view Units) {
  std::vector<char32_t> Codes;
  Codes.reserve(Units.size());
  for (size_t I = 0; I < Units.size(); ++I) {
    const char32_t Unit = Units[I];
    if (IsHighSurrogate(Unit) && I + 1 < Units.size() && IsLowSurrogate(Units[I + 1])) {
      Codes.push_back(0x10000 + ((Unit - 0xD800) << 10) + (Units[I + 1] - 0xDC00));
      ++I;
    } else {
      Codes.push_back(Unit);
    }
  }
  return Codes;
}

bool IsContinuation(std::string_view Bytes, size_t Position) {
  return Position < Bytes.size() &&
         (static_cast<unsigned char>(Bytes[Position]) & 0xC0) == 0x80;
}

}  // namespace

std::string Utf16ToWtf8(std::u16string_view Units) {
  std::string Out;
  Out.reserve(Units.size());
  for (const char32_t Code : CodePoints(Units)) AppendCodePoint(Out, Code);
  return Out;
}

std::u16string Wtf8ToUtf16(std::string_view Bytes) {
  std::u16string Out;
  Out.reserve(Bytes.size());
  size_t Position = 0;
  while (Position < Bytes.size()) {
    const auto Lead = static_cast<unsigned char>(Bytes[Position]);
    // Sequence length and the smallest code it may carry: anything shorter
    // written longer (an overlong form) is not valid.
    size_t Length = 0;
    char32_t Code = 0, Least = 0;
    if (Lead < 0x80) {
      Length = 1, Code = Lead;
    } else if (Lead >= 0xC2 && Lead <= 0xDF) {
      Length = 2, Code = Lead & 0x1Fu, Least = 0x80;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
      Length = 3, Code = Lead & 0x0Fu, Least = 0x800;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
      Length = 4, Code = Lead & 0x07u, Least = 0x10000;
    }
    bool Valid = Length > 0;
    for (size_t I = 1; Valid && I < Length; ++I) {
      Valid = IsContinuation(Bytes, Position + I);
      if (Valid) Code = (Code << 6) | (static_cast<unsigned char>(Bytes[Position + I]) & 0x3Fu);
    }
    if (!Valid || Code < Least || Code > 0x10FFFF) {
      Out += Replacement;
      ++Position;
      continue;
    }
    if (Code >= 0x10000) {
      Out += static_cast<char16_t>(0xD800 + ((Code - 0x10000) >> 10));
      Out += static_cast<char16_t>(0xDC00 + ((Code - 0x10000) & 0x3FF));
    } else {
      Out += static_cast<char16_t>(Code);
    }
    Position += Length;
  }
  return Out;
}

std::u16string VerbatimPath(std::u16string_view FullPath) {
  const auto StartsWith = [FullPath](std::u16string_view Prefix) {
    return FullPath.substr(0, Prefix.size()) == Prefix;
  };
  if (StartsWith(u"\\\\?\\") || StartsWith(u"\\\\.\\") || StartsWith(u"\\??\\"))
    return std::u16string(FullPath);
  const bool DriveLetter =
      FullPath.size() >= 3 && FullPath[1] == u':' && FullPath[2] == u'\\' &&
      ((FullPath[0] >= u'A' && FullPath[0] <= u'Z') || (FullPath[0] >= u'a' && FullPath[0] <= u'z'));
  if (DriveLetter) return u"\\\\?\\" + std::u16string(FullPath);
  if (StartsWith(u"\\\\") && FullPath.size() > 2)
    return u"\\\\?\\UNC\\" + std::u16string(FullPath.substr(2));
  return std::u16string(FullPath);
}

std::u16string SysnativeAsSystem32(std::u16string_view Path,
                                   std::u16string_view WindowsFolder) {
  std::u16string Alias = VerbatimPath(WindowsFolder);
  if (!Alias.empty() && Alias.back() == u'\\') Alias.pop_back();
  const size_t FolderEnd = Alias.size() + 1;
  Alias += u"\\Sysnative";
  const auto Folded = [](char16_t Unit) {
    return Unit >= u'a' && Unit <= u'z' ? static_cast<char16_t>(Unit - u'a' + u'A') : Unit;
  };
  const bool Under =
      Path.size() >= Alias.size() &&
      std::equal(Alias.begin(), Alias.end(), Path.begin(),
                 [&](char16_t A, char16_t B) { return Folded(A) == Folded(B); }) &&
      (Path.size() == Alias.size() || Path[Alias.size()] == u'\\');
  if (!Under) return std::u16string(Path);
  return std::u16string(Path.substr(0, FolderEnd)) + u"System32" +
         std::u16string(Path.substr(Alias.size()));
}

bool HasWildcard(std::u16string_view Name) {
  return Name.find_first_of(u"*?") != std::u16string_view::npos;
}

bool WildcardMatch(std::u16string_view Pattern, std::u16string_view Name) {
  const std::vector<char32_t> P = CodePoints(Pattern), N = CodePoints(Name);
  // Greedy, going back only to the latest star: a later star can match
  // whatever an earlier one could, so time stays within |P| times |N|.
  size_t I = 0, J = 0;
  size_t StarAt = P.size(), StarMatched = 0;
  while (J < N.size()) {
    if (I < P.size() && P[I] == U'*') {
      StarAt = I++;
      StarMatched = J;
    } else if (I < P.size() && (P[I] == U'?' || P[I] == N[J])) {
      ++I, ++J;
    } else if (StarAt < P.size()) {
      I = StarAt + 1;
      J = ++StarMatched;
    } else {
      return false;
    }
  }
  while (I < P.size() && P[I] == U'*') ++I;
  return I == P.size();
}

bool FileNameMatch(std::u16string_view Pattern, std::u16string_view Name) {
  if (WildcardMatch(Pattern, Name)) return true;
  return Pattern.ends_with(u".*") && Name.find(u'.') == Name.npos &&
         WildcardMatch(Pattern.substr(0, Pattern.size() - 2), Name);
}
