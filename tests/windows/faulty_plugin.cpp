// A plug-in for 32-bit Windows with one fault chosen by a macro, for the loader's and the
// gate's tests; built with the i686 cross compiler, with no C runtime. Each rule of the
// calling convention and of the loader has its own:
//   FAULT_STDCALL_RETURN      QuorlaExtensionGetMenuStatus returns as stdcall, popping its argument
//   FAULT_CLOBBERED_EBX       QuorlaExtensionGetMenuStatus leaves ebx changed
//   FAULT_CLOBBERED_ESI       ... esi
//   FAULT_CLOBBERED_EDI       ... edi
//   FAULT_CLOBBERED_EBP       ... ebp
//   FAULT_DIRECTION_FLAG      ... the direction flag set
//   FAULT_X87_LEFT            ... a value left on the x87 register stack
//   FAULT_X87_CONTROL         ... the x87 control word changed (rounding towards zero)
//   FAULT_CDECL_ENTRY         the DLL's entry point returns as cdecl, leaving its three arguments
//   FAULT_EXTRA_IMPORT        the DLL imports USER32.dll's MessageBoxA
//   FAULT_IMPORT_BY_ORDINAL   the DLL imports from KERNEL32.dll by ordinal (linked with a library that says so)
//   FAULT_LOWERCASE_KERNEL32  not a fault: imports GetModuleHandleA from "kernel32.dll", as Windows
//                             matches the name case-blind; QuorlaExtensionInit answers 1 only if it is served
//   FAULT_NO_RELOCATIONS      not a fault at its preferred base: linked without base relocations
//   FAULT_CRASHES             one menu item, "Crash", whose command writes through a null pointer

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>

extern "C" {

#if defined(FAULT_CDECL_ENTRY)
// cdecl under the stdcall entry's decorated name: the loader calls it as stdcall.
BOOL FaultyDllEntry(HINSTANCE, DWORD, LPVOID) __asm__("_FaultyDllEntry@12");
BOOL FaultyDllEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#else
BOOL WINAPI FaultyDllEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

uint32_t QuorlaExtensionVersion(uint32_t) { return 0x07000000; }

int16_t QuorlaExtensionInit(uint32_t, uint32_t) {
#if defined(FAULT_LOWERCASE_KERNEL32)
    return GetModuleHandleA(nullptr) != nullptr ? 1 : 0;
#elif defined(FAULT_IMPORT_BY_ORDINAL)
    Sleep(0);
    return 1;
#else
    return 1;
#endif
}

int16_t QuorlaExtensionEnumerate(uint32_t, int16_t index, void* item) {
#if defined(FAULT_CRASHES)
    if (index != 0) return 0;
    char* bytes = static_cast<char*>(item);
    for (int k = 0; k < 196; ++k) bytes[k] = 0;
    const char text[] = "Crash";
    for (int k = 0; text[k] != 0; ++k) bytes[k] = bytes[128 + k] = text[k];
    bytes[192] = 1;
    return 1;
#else
    (void)index;
    (void)item;
    return 0;
#endif
}

int16_t QuorlaExtensionInvoke(uint32_t, int16_t, const void*, uint32_t) {
#if defined(FAULT_EXTRA_IMPORT)
    MessageBoxA(nullptr, "never shown", "faulty plug-in", 0);
#endif
#if defined(FAULT_CRASHES)
    *static_cast<volatile int*>(nullptr) = 1;
#endif
    return 0;
}
void QuorlaExtensionTerminate(uint32_t) {}

#if defined(FAULT_STDCALL_RETURN)
__attribute__((stdcall)) int16_t QuorlaExtensionGetMenuStatus(uint32_t) { return 1; }
#else
int16_t QuorlaExtensionGetMenuStatus(uint32_t) {
    // Each register changed and not declared, so not saved: the compiler cannot put it back.
#if defined(FAULT_CLOBBERED_EBX)
    asm volatile("movl $0x0BADBEEF, %%ebx" ::: "memory");
#elif defined(FAULT_CLOBBERED_ESI)
    asm volatile("movl $0x0BADBEEF, %%esi" ::: "memory");
#elif defined(FAULT_CLOBBERED_EDI)
    asm volatile("movl $0x0BADBEEF, %%edi" ::: "memory");
#elif defined(FAULT_CLOBBERED_EBP)
    asm volatile("movl $0x0BADBEEF, %%ebp" ::: "memory");
#elif defined(FAULT_DIRECTION_FLAG)
    asm volatile("std" ::: "memory");
#elif defined(FAULT_X87_LEFT)
    asm volatile("fld1" ::: "memory");
#elif defined(FAULT_X87_CONTROL)
    uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    control = static_cast<uint16_t>(control | 0x0C00);
    asm volatile("fldcw %0" ::"m"(control));
#endif
    return 1;
}
#endif
}
