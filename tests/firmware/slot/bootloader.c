/* SPDX-License-Identifier: MIT */
/* Linked apart from the application, the bootloader knows its slot but not
 * the application's length: the build padded the image to the slot's size
 * before sealing it, so the whole slot is checked. Exit status 3: it stayed
 * in the bootloader. */
#include <stdint.h>
#include <stdio.h>

#include "quenlo/verify.h"

#define VTOR (*(volatile uint32_t *)0xE000ED08u)

int main(void) {
  const uint32_t *vectors = (const uint32_t *)SLOT;
  if (!quenlo_verify_sealed((const void *)SLOT, SLOT_SIZE)) {
    puts("bootloader: the slot is damaged, staying in the bootloader");
    return 3;
  }
  puts("bootloader: the slot is intact, starting the application");
  fflush(stdout);
  /* The application's vector table: its exceptions, its stack, its reset. */
  VTOR = SLOT;
  __asm__ volatile("msr msp, %0\n\tbx %1" : : "r"(vectors[0]), "r"(vectors[1]) : "memory");
  return 4;
}
