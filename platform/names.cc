// SPDX-License-Identifier: MIT
#include "names.h"

#include <cstdio>

namespace {

// The length of the control character Text starts with, or 0. Matching bytes
// is enough: C2 and E2 are never continuation bytes, so any UTF-8 decoder,
// however it treats a broken sequence before them, starts a character there.
size_t ControlLength(std::string_view Text) {
  const auto Byte = [Text](size_t Index) { return static_cast<unsigned char>(Text[Index]); };
  if (Byte(0) < 0x20 || Byte(0) == 0x7F) return 1;
  if (Text.size() >= 2 && Byte(0) == 0xC2 && Byte(1) >= 0x80 && Byte(1) <= 0x9F) return 2;
  if (Text.size() >= 3 && Byte(0) == 0xE2 && Byte(1) == 0x80 &&
      (Byte(2) == 0xA8 || Byte(2) == 0xA9))
    return 3;
  return 0;
}

bool NeedsEscape(std::string_view Name, TNameForm Form) {
  if (Form == TNameForm::Windows ? Name.starts_with('\\')
                                 : Name.find('\\') != std::string_view::npos)
    return true;
  for (size_t Index = 0; Index < Name.size(); ++Index)
    if (ControlLength(Name.substr(Index)) != 0) return true;
  return false;
}

}  // namespace

std::string PrintedName(std::string_view Name, TNameForm Form) {
  if (!NeedsEscape(Name, Form)) return std::string(Name);
  std::string Text = "\\";
  while (!Name.empty()) {
    const size_t Length = ControlLength(Name);
    if (Length == 0) {
      if (Name[0] == '\\') Text += '\\';
      Text += Name[0];
      Name.remove_prefix(1);
      continue;
    }
    switch (Name[0]) {
      case '\n': Text += "\\n"; break;
      case '\r': Text += "\\r"; break;
      case '\t': Text += "\\t"; break;
      default:
        for (size_t Index = 0; Index < Length; ++Index) {
          char Escape[8];
          std::snprintf(Escape, sizeof Escape, "\\x%02X", static_cast<unsigned char>(Name[Index]));
          Text += Escape;
        }
    }
    Name.remove_prefix(Length);
  }
  return Text;
}
