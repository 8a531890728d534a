#include "tests/support/CalleePops.h"

// vesk_call_measuring_pops(function, slots, count, float_result): pushes the
// slots, calls, and answers by how much the callee moved the stack pointer.
// ebp holds the frame and edi the stack pointer before the call: both
// conventions leave ebx, edi and ebp to the callee to preserve.
extern "C" int vesk_call_measuring_pops(const void* function, const std::uint32_t* slots, int count,
                                        int floatResult);
asm(R"(
    .text
    .globl _vesk_call_measuring_pops
_vesk_call_measuring_pops:
    push %ebp
    mov %esp, %ebp
    push %ebx
    push %edi
    mov 8(%ebp), %ebx
    mov 12(%ebp), %edx
    mov 16(%ebp), %ecx
1:  test %ecx, %ecx
    jz 2f
    push -4(%edx,%ecx,4)
    dec %ecx
    jmp 1b
2:  mov %esp, %edi
    call *%ebx
    mov %esp, %eax
    sub %edi, %eax
    cmpl $0, 20(%ebp)
    je 3f
    fstp %st(0)
3:  lea -8(%ebp), %esp
    pop %edi
    pop %ebx
    pop %ebp
    ret
)");

namespace vesk::test {

int calleePoppedBytes(const void* function, const StackSlots& arguments, Result result) {
  const std::vector<std::uint32_t>& slots = arguments.slots();
  return vesk_call_measuring_pops(function, slots.data(), static_cast<int>(slots.size()),
                                  result == Result::Float ? 1 : 0);
}

}  // namespace vesk::test
