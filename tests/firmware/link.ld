/* SPDX-License-Identifier: MIT */
/* Flash at 0 and 16 KiB of RAM at 0x20000000: what mps2-an385, mps2-an386
 * and microbit all have. The sealed image is flash from 0 to image_end,
 * then the four trailer bytes. */
MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 256K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }
ENTRY(reset_handler)
SECTIONS {
  .text : { image_start = .; KEEP(*(.vectors)) *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
  .ARM.exidx : { *(.ARM.exidx*) } > FLASH
  .data : { data_start = .; *(.data*) . = ALIGN(4); data_end = .; } > RAM AT > FLASH
  data_load = LOADADDR(.data);
  image_end = LOADADDR(.data) + SIZEOF(.data);
  .bss (NOLOAD) : { bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); bss_end = .; end = .; } > RAM
  stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
