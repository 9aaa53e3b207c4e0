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

/* The stack below SP at entry, and so the least memory DOS must give the
   program: the startup stops when SP is below bootmend_memory_end.  The
   deepest use is 124 bytes, dos_main down to plat_write in the text
   writer, both by the frames of -fstack-usage and by the lowest SP over
   runs that print the usage, create and rewrite; INT 21h keeps the caller's registers
   there before it takes its own stack, and hardware interrupts and
   resident programs run on it too.  1 KB leaves room for all of them. */
bootmend_stack_size = 1024;
bootmend_memory_end = __bss_end + bootmend_stack_size;
ASSERT(bootmend_memory_end <= 0xFFFE, "BOOTMEND.COM: code and data leave no room for the stack")
