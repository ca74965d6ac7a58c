/* SPDX-License-Identifier: MIT */
/* The application: its slot of 16 KiB at 0x8000, less the four bytes of the
 * trailer at its end, so that the linker refuses a program too big for it.
 * Its vector table comes first, where the bootloader looks. */
MEMORY { SLOT (rx) : ORIGIN = 0x8000, LENGTH = 0x4000 - 4
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }
ENTRY(reset_handler)
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) . = ALIGN(4); } > SLOT
  .ARM.exidx : { *(.ARM.exidx*) } > SLOT
  .data : { data_start = .; *(.data*) . = ALIGN(4); data_end = .; } > RAM AT > SLOT
  data_load = LOADADDR(.data);
  .bss (NOLOAD) : { bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); bss_end = .; end = .; } > RAM
  stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
