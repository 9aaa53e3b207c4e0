/* BOOTMEND.COM: one flat image that DOS loads at offset 100h of the program
   segment, code first, then constants and data; the zero-filled data follows
   the file in memory and the stack sits at the top of the segment. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The command tail in the program segment prefix: its length, the text, CR. */
dos_command_tail = 0x80;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) }
}

/* Leave the stack at least 16 KB below the top of the segment. */
ASSERT(__bss_end <= 0xC000, "BOOTMEND.COM: code and data leave no room for the stack")
