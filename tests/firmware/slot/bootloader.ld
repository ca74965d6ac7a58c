/* SPDX-License-Identifier: MIT */
/* The bootloader: flash from 0 up to the application's slot at 0x8000, and
 * the RAM it leaves to the application when it jumps. */
MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 0x8000
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }
ENTRY(reset_handler)
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
  .ARM.exidx : { *(.ARM.exidx*) } > FLASH
  .data : { data_start = .; *(.data*) . = ALIGN(4); data_end = .; } > RAM AT > FLASH
  data_load = LOADADDR(.data);
  .bss (NOLOAD) : { bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); bss_end = .; end = .; } > RAM
  stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
