// SPDX-License-Identifier: MIT
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "run_program.h"

std::filesystem::path PathOf(const std::string& Utf8) {
  return std::filesystem::path(std::u8string(Utf8.begin(), Utf8.end()));
}

std::string ReadWholeFile(const std::string& Path) {
  std::ifstream In(PathOf(Path), std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  std::ostringstream Bytes;
  Bytes << In.rdbuf();
  return Bytes.str();
}

void WriteWholeFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(PathOf(Path), std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!Out.flush()) throw std::runtime_error("cannot write " + Path);
}

std::string RandomBytes(size_t Count, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::string Bytes(Count, '\0');
  for (auto& Byte : Bytes) Byte = static_cast<char>(Random());
  return Bytes;
}
