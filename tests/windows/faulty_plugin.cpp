// A plug-in for 32-bit Windows with one fault chosen by a macro, for the loader's and the
// gate's tests; built with the i686 cross compiler, with no C runtime.
//   FAULT_STDCALL_RETURN  QuorlaExtensionGetMenuStatus returns as stdcall, popping its argument
//   FAULT_CLOBBERED_EBX   QuorlaExtensionGetMenuStatus leaves ebx changed
//   FAULT_EXTRA_IMPORT    the DLL imports USER32.dll's MessageBoxA

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>

extern "C" {

BOOL WINAPI FaultyDllEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

uint32_t QuorlaExtensionVersion(uint32_t) { return 0x07000000; }
int16_t QuorlaExtensionInit(uint32_t, uint32_t) { return 1; }
int16_t QuorlaExtensionEnumerate(uint32_t, int16_t, void*) { return 0; }
int16_t QuorlaExtensionInvoke(uint32_t, int16_t, const void*, uint32_t) {
#if defined(FAULT_EXTRA_IMPORT)
    MessageBoxA(nullptr, "never shown", "faulty plug-in", 0);
#endif
    return 0;
}
void QuorlaExtensionTerminate(uint32_t) {}

#if defined(FAULT_STDCALL_RETURN)
__attribute__((stdcall)) int16_t QuorlaExtensionGetMenuStatus(uint32_t) { return 1; }
#else
int16_t QuorlaExtensionGetMenuStatus(uint32_t) {
#if defined(FAULT_CLOBBERED_EBX)
    asm volatile("movl $0x0BADBEEF, %%ebx" ::: "memory");  // ebx changed, and not declared, so not saved
#endif
    return 1;
}
#endif
}
