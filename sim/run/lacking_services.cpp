// An editor that lacks a service, for plug-in files loaded with dlopen. Such a plug-in finds
// the editor's services with dlsym among this executable's exports; this executable's own
// dlsym comes first in the lookup, so it can answer as the stand-in editor's executable does now
// (ExportsNow), as the editor's loader answers for an executable without that export: a service it lacks
// is not found. Every other look-up goes to the C library's dlsym unchanged.

#include <dlfcn.h>

#include <cstring>

#include "editor/standin_editor.h"

// A sanitizer's runtime finds the functions it wraps with dlsym before anything of ours is
// set up, so a sanitized build keeps the C library's dlsym: there, a plug-in file finds
// every service this executable exports.
#if !defined(__SANITIZE_ADDRESS__)

namespace {

using Dlsym = void* (*)(void*, const char*);

Dlsym SystemDlsym() {
    static const auto found = reinterpret_cast<Dlsym>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
    return found;
}

}  // namespace

extern "C" void* dlsym(void* __restrict handle, const char* __restrict name) noexcept {
    if (std::strncmp(name, "QL_", 3) == 0 && !standin::ExportsNow(name)) return nullptr;
    return SystemDlsym()(handle, name);
}

#endif
