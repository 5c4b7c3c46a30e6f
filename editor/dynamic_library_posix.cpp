#include <dlfcn.h>

#include <set>

#include "editor/dynamic_library.h"
#include "editor/plugin.h"
#if defined(__i386__)
#include "editor/pe/pe_image.h"
#endif

namespace standin {
namespace {

#if defined(__i386__)
std::set<void*>& WindowsImages() {
    static std::set<void*> images;
    return images;
}
#endif

}  // namespace

const char* const kPluginFileName = "regionflags.so";

void* OpenLibrary(const std::string& path, std::string& error) {
    if (IsWindowsImage(path)) {
#if defined(__i386__)
        pe::Image* image = pe::LoadImage(path, error);
        if (image != nullptr) WindowsImages().insert(image);
        return image;
#else
        error = path + ": a Windows DLL, which only the 32-bit build loads (build/linux-i386/bin, under qemu-i386)";
        return nullptr;
#endif
    }
    // A plug-in is a file the user named: a name without a folder is in the current folder,
    // never a library the system would look for on its own paths.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : path + ": cannot be loaded";
    }
    return library;
}

void* LibrarySymbol(void* library, const char* name) {
#if defined(__i386__)
    if (WindowsImages().count(library) != 0) return pe::GatedEntryPoint(*static_cast<pe::Image*>(library), name);
#endif
    return dlsym(library, name);
}

void CloseLibrary(void* library) {
#if defined(__i386__)
    if (WindowsImages().erase(library) != 0) {
        pe::UnloadImage(static_cast<pe::Image*>(library));
        return;
    }
#endif
    dlclose(library);
}

}  // namespace standin
