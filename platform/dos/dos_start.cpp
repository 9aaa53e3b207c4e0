// The first bytes of BOOTMEND.COM, at offset 100h of the program segment.
// DOS loads a .COM with CS, DS, ES and SS all at the program segment prefix
// and SP near the top of that 64 KB segment.  The compiled code addresses
// memory through 32-bit registers, so the upper half of ESP must be zero;
// the zero-filled data is not in the file, so it is cleared here.  Built
// without link-time optimisation, which would not see the call in it.
asm(R"(
    .code16gcc
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    cld
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll dos_main
    movb $0x4c, %ah
    int $0x21
)");
