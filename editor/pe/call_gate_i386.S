/* The gate every call from the stand-in editor into a Windows DLL passes (32-bit x86 only).

   uint32_t standin_gate_call(const void* target, const uint32_t* args, uint32_t count, GateState* state)

   Pushes the `count` argument slots (the first last, as cdecl and stdcall do), loads known
   values into the registers the callee must keep (ebx, esi, edi, ebp), clears the direction
   flag and calls `target`. After the return it records in `state` what the callee left in
   those registers, the stack pointer before and after the call and the flags, then puts
   its own frame back whatever the callee did to the stack, and answers eax. The x87 unit's
   control word is kept before the call; after it, the unit's environment as the callee left
   it (its tag word tells whether the register stack is empty) is recorded, and the unit is
   put back as it was: empty, with the control word kept.

   GateState, 32-bit words: ebx, esi, edi, ebp, espAtCall, espAfter, eflags, frame,
   x87ControlBefore, then the 28-byte x87 environment after the call. */

    .text
    .globl  standin_gate_call
    .type   standin_gate_call, @function
standin_gate_call:
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi

    movl    20(%ebp), %edx                  /* state */
    call    1f
1:  popl    %ecx
    addl    $_GLOBAL_OFFSET_TABLE_+(.-1b), %ecx
    movl    %edx, gate_state@GOTOFF(%ecx)   /* found again after the call through this alone */
    movl    %ebp, 28(%edx)                  /* state->frame */
    fnstcw  32(%edx)                        /* state->x87ControlBefore */

    movl    16(%ebp), %ecx                  /* count */
    movl    12(%ebp), %esi                  /* args */
2:  testl   %ecx, %ecx
    jz      3f
    decl    %ecx
    pushl   (%esi,%ecx,4)
    jmp     2b
3:  movl    %esp, 16(%edx)                  /* state->espAtCall */
    movl    8(%ebp), %eax                   /* target */
    movl    $0x5EB0B0B0, %ebx
    movl    $0x51515151, %esi
    movl    $0xD1D1D1D1, %edi
    movl    $0xEB9EB9EB, %ebp
    cld
    call    *%eax

    pushfl
    popl    %edx                            /* the flags as the callee left them */
    call    4f
4:  popl    %ecx
    addl    $_GLOBAL_OFFSET_TABLE_+(.-4b), %ecx
    movl    gate_state@GOTOFF(%ecx), %ecx
    movl    %ebx, 0(%ecx)
    movl    %esi, 4(%ecx)
    movl    %edi, 8(%ecx)
    movl    %ebp, 12(%ecx)
    movl    %esp, 20(%ecx)
    movl    %edx, 24(%ecx)
    fnstenv 36(%ecx)                        /* state->x87After, as the callee left the unit */
    fninit
    fldcw   32(%ecx)
    movl    28(%ecx), %ebp                  /* our own frame, whatever the callee did */
    leal    -12(%ebp), %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret
    .size   standin_gate_call, .-standin_gate_call

    .bss
    .align  4
gate_state:
    .zero   4

    .section .note.GNU-stack,"",@progbits
