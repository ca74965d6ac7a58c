/* SPDX-License-Identifier: MIT */
/* Checks the firmware's own sealed image in flash with each table size of
 * <quenlo/verify.h>. Exit status: 0 when all find it intact, 3 when all
 * find it damaged, 4 when they disagree. */
#include <stddef.h>
#include <stdio.h>

extern const unsigned char image_start[], image_end[];
int image_sealed_table0(const void *image, size_t len);
int image_sealed_table16(const void *image, size_t len);
int image_sealed_table256(const void *image, size_t len);

/* Read by nothing but the check: the damage test changes a byte of it. */
__attribute__((used)) const char image_note[] = "quenlo firmware test: a byte of this note is changed";

int main(void) {
  const size_t len = (size_t)(image_end - image_start) + 4;
  const int sealed[3] = {image_sealed_table0(image_start, len),
                         image_sealed_table16(image_start, len),
                         image_sealed_table256(image_start, len)};
  const char *verdict[2] = {"damaged", "intact"};
  printf("image of %u bytes: table 0 %s, table 16 %s, table 256 %s\n", (unsigned)len,
         verdict[sealed[0]], verdict[sealed[1]], verdict[sealed[2]]);
  if (sealed[0] && sealed[1] && sealed[2]) return 0;
  return sealed[0] || sealed[1] || sealed[2] ? 4 : 3;
}
