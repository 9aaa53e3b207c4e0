// The first bytes of BOOTMEND.COM, at offset 100h of the program segment.
// DOS loads a .COM with CS, DS, ES and SS all at the program segment prefix
// and SP at the top of the memory it gave, at most the 64 KB segment.
//
// The compiled code needs a 386, DOS 2.0 and room for its zero-filled data
// and stack (bootmend_memory_end, in com.ld), so the startup first makes
// sure of all three in code that any 8086 and DOS 1 run alike, and stops
// with a line on standard output where one is missing.  DOS goes first: on
// DOS 1 the version call answers 0 and only INT 20h ends a program, as
// function 4Ch, which the other two stops use, is unknown there.  An 8086
// (and an 8088, V20, V30 or 186) keeps bits 12 to 15 of FLAGS set whatever
// POPF loads; a 286 in real mode keeps them clear.
//
// From there on the code is the compiler's: it addresses memory through
// 32-bit registers, so the upper half of ESP must be zero; the zero-filled
// data is not in the file, so it is cleared here.  Built without link-time
// optimisation, which would not see the call in it.
//
// For the length of the run DOS 3.0 and later get a critical-error handler
// (INT 24h) that answers "fail": DOS's own asks "Abort, Retry, Fail?" on a
// write-protected or empty drive and waits for a key, which stalls a batch
// file, and its Abort ends the program with errorlevel 0.  Failed, the DOS
// call returns an error and the program says what it could not do and ends
// with its status.  DOS 2 has no "fail", and its "ignore" would let a write
// that did not happen pass as done, so there DOS's handler stays.  At the
// end the vector goes back to the one DOS keeps in the program segment
// prefix (at 12h, from the start of the run), as DOS itself does when a
// program ends; on DOS 2 that sets it to what it already is.
asm(R"(
    .code16
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    cld
    movb $0x30, %ah
    int $0x21
    movb %al, %cl           # the major version, for the handler below
    movw $old_dos, %dx
    testb %al, %al
    jnz 1f
    movb $0x09, %ah
    int $0x21
    int $0x20
1:
    movw $old_processor, %dx
    pushf
    popw %bx
    movw %bx, %ax
    andb $0x0f, %ah
    pushw %ax
    popf
    pushf
    popw %ax
    andb $0xf0, %ah
    cmpb $0xf0, %ah
    je stop
    movw %bx, %ax
    orb $0xf0, %ah
    pushw %ax
    popf
    pushf
    popw %ax
    pushw %bx
    popf
    testb $0xf0, %ah
    jz stop
    movw $no_memory, %dx
    movw %sp, %ax
    decw %ax                # SP 0 would be the top of a whole segment
    cmpw $bootmend_memory_end - 1, %ax
    jae run
stop:
    movb $0x09, %ah
    int $0x21
    movw $0x4c01, %ax
    int $0x21
old_dos:
    .ascii "BOOTMEND needs DOS 2.0 or later\r\n$"
old_processor:
    .ascii "BOOTMEND needs a 386 or later processor\r\n$"
no_memory:
    .ascii "Not enough memory for BOOTMEND\r\n$"

answer_fail:                # the handler: no register but AL changes
    movb $3, %al
    iret

run:
    cmpb $3, %cl
    jb 2f
    movw $answer_fail, %dx
    movw $0x2524, %ax
    int $0x21
2:
    .code16gcc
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
    .code16
    pushw %ax               # the exit status
    ldsw 0x12, %dx
    movw $0x2524, %ax
    int $0x21
    popw %ax
    movb $0x4c, %ah
    int $0x21
)");
