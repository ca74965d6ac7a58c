// libFuzzer target for the command line splitter: no crash, no read past the
// end of the line, and without lead bytes the arguments, quoted again, split
// back into themselves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdline.h"

namespace {

bool NoLeadBytes(unsigned char) { return false; }

// More lead bytes than any code page has, so that more inputs end in one.
bool HighBytesLead(unsigned char Byte) { return Byte >= 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Exactly Size bytes and no terminator: AddressSanitizer stops any read
  // past the line's end.
  std::unique_ptr<char[]> Line(new char[Size]);
  if (Size > 0) std::memcpy(Line.get(), Data, Size);
  const std::string_view View(Line.get(), Size);

  SplitCommandLine(View, HighBytesLead);

  std::vector<std::string> NonEmpty;
  std::string Requoted = "program";
  for (const auto& Argument : SplitCommandLine(View, NoLeadBytes)) {
    if (Argument.empty()) continue;
    NonEmpty.push_back(Argument);
    Requoted.append(" \"").append(Argument).append("\"");
  }
  std::vector<std::string> Again = SplitCommandLine(Requoted, NoLeadBytes);
  Again.erase(Again.begin());
  if (Again != NonEmpty) __builtin_trap();
  return 0;
}
