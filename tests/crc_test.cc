#include <gtest/gtest.h>

#include <cstring>

#include "crc.h"

namespace {

uint32_t Checksum(const void* Data, uint32_t Count) {
  TCrc32 Crc;
  Crc32Init(Crc);
  Crc32Update(Crc, Data, Count);
  return Crc32Final(Crc);
}

TEST(Crc32, CheckValue) {
  EXPECT_EQ(Checksum("123456789", 9), 0x181989FCu);
}

}  // namespace
