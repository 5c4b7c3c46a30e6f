#pragma once
// A loader of 32-bit Windows DLLs (PE32, i386) for the stand-in editor's 32-bit Linux build,
// which runs under qemu-i386: the third way the editor loads a plug-in, beside dlopen and
// LoadLibraryA, so that the very file users install runs here.
//
// It maps the image and its sections with their own protections, at the image's preferred
// base where it is free and elsewhere otherwise, applying its base relocations (HIGHLOW);
// binds its imports, which may be only KERNEL32.dll's GetModuleHandleA and GetProcAddress,
// served here (stdcall) out of the stand-in editor's own exports; calls its entry point for
// attach and detach; and finds exports by name. Anything else (another import, a TLS
// directory, delay-load imports, a managed image, a machine other than i386, a truncated
// file) refuses the load with a message naming what was found. Every call into the image
// passes the call gate. One image is loaded at a time.

#include <cstdint>
#include <string>
#include <vector>

namespace standin::pe {

struct Image;

struct LoadOptions {
    bool avoidPreferredBase = false;  // map elsewhere, so that every relocation is applied
};
LoadOptions& NextLoadOptions();       // what the next LoadImage uses

// nullptr with `error` set when the image is refused.
Image* LoadImage(const std::string& path, std::string& error);
void UnloadImage(Image* image);  // detach, then unmap

uint32_t MappedBase(const Image& image);
uint32_t PreferredBase(const Image& image);

// One of the six plug-in entry points as a function of its own type that calls the
// image's export through the gate; null for another name or a missing export.
void* GatedEntryPoint(Image& image, const char* name);

// What the image asked of the KERNEL32 functions served to it, since it was loaded.
struct KernelCalls {
    int moduleHandleCalls = 0;
    std::vector<std::string> lookups;
};
KernelCalls& Kernel32Calls();

}  // namespace standin::pe
