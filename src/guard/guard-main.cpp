// lorvane-guard: the launcher starts it from a copy in memory, its end of
// the launcher's pipe as descriptor 3. No C library: the kernel starts it
// at _start (guard-libc.cpp has the calls it makes).
#include "core/platform/posix/PosixGuardRun.h"

extern "C" char **environ;

extern "C" [[noreturn]] void lvGuardStart(long *stack);

// The stack holds argc, argv, a null, then the environment.
void lvGuardStart(long *stack)
{
    const long argc = stack[0];
    environ = reinterpret_cast<char **>(stack + 1 + argc + 1);
    lv::posixproc::guardRun(3);
}

__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "  xor %rbp, %rbp\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call lvGuardStart\n"
        "  hlt\n");
