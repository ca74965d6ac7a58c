/* SPDX-License-Identifier: MIT */
/* The application in the slot: started by the bootloader, it prints a line
 * and exits 0. */
#include <stdio.h>

/* Read by nothing: the damage test changes a byte of it. */
__attribute__((used)) const char application_note[] = "quenlo slot test: a byte of this note is changed";

int main(void) {
  puts("application: running from the slot");
  return 0;
}
