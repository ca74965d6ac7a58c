// SPDX-License-Identifier: MIT
// quenlo: appends the CRC-32/BZIP2 of a file to the file, most significant
// byte first.
#include <cstdint>

#include "platform.h"
#include "seal.h"

namespace {

alignas(64) uint8_t ReadBuffer[SealChunkSize];

void Main() {
  if (ParamCount() == 0) {
    ConsoleWrite("Hianyzo parameter.\r\n");
    ConsoleReadLine();
    return;
  }
  SealFile(ParamStr(1), ReadBuffer);
}

}  // namespace

int main(int ArgC, char** ArgV) { return RunProgram(ArgC, ArgV, Main); }
