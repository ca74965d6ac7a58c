#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "run_program.h"

std::string ReadWholeFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  std::ostringstream Bytes;
  Bytes << In.rdbuf();
  return Bytes.str();
}

void WriteWholeFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!Out.flush()) throw std::runtime_error("cannot write " + Path);
}

std::string RandomBytes(size_t Count, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::string Bytes(Count, '\0');
  for (auto& Byte : Bytes) Byte = static_cast<char>(Random());
  return Bytes;
}
