/* SPDX-License-Identifier: MIT */
/* The vector table and the reset handler: RAM set up, semihosting opened,
 * then main and exit with its status. */
#include <stdlib.h>

extern unsigned char data_load[], data_start[], data_end[], bss_start[], bss_end[];
extern unsigned char stack_top[];
extern void initialise_monitor_handles(void);
extern int main(void);

void reset_handler(void) {
  unsigned char *from = data_load, *to = data_start;
  while (to != data_end) *to++ = *from++;
  for (to = bss_start; to != bss_end; ++to) *to = 0;
  initialise_monitor_handles();
  exit(main());
}

/* A fault ends the run with its own status rather than hanging qemu. */
static void fault_handler(void) { _Exit(5); }

__attribute__((section(".vectors"), used)) static void *const vectors[] = {
    stack_top, (void *)reset_handler, (void *)fault_handler, (void *)fault_handler};
