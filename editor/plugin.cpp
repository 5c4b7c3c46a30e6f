/*
 * Loads a plug-in through the dynamic-library layer and binds its entry points by name, reads the
 * menu the plug-in enumerates, and finds the program's own folder. LoadPlugin refuses paths that
 * are not regular files before opening them. It tries every entry point even after one fails,
 * keeps the first failure's message, and unloads on any error. EnumerateMenu decodes each
 * fixed-size record into a MenuItem using the offsets in record_layout.h.
 */
#include "editor/plugin.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "editor/record_layout.h"
#include "editor/dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace standin {
namespace {

template <typename Entry>
bool Bind(void* library, const char* name, Entry& entry, std::string& error) {
    // Stored even when null, so a missing entry point leaves its field null.
    entry = reinterpret_cast<Entry>(LibrarySymbol(library, name));
    // error is set only while empty, so only the first missing entry point is reported.
    if (entry == nullptr && error.empty()) error = std::string("the plug-in has no entry point ") + name;
    return entry != nullptr;
}

std::string TextField(const uint8_t* field) {
    size_t length = 0;
    while (length < kItemTextBytes && field[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// What a path that is not a regular file is, for a message; empty for a regular file or
// one that does not exist (opening it says why). A FIFO is never opened: nobody may write.
std::string NotAFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
    if (S_ISDIR(info.st_mode)) return "it is a folder";
#if defined(S_ISFIFO)
    if (S_ISFIFO(info.st_mode)) return "it is a FIFO, not a file";
#endif
    return "it is a device or another kind of node, not a file";
}

}  // namespace

bool IsWindowsImage(const std::string& path) {
    if (!NotAFile(path).empty()) return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char magic[2] = {};
    // A file shorter than two bytes makes fread return fewer than 2 and counts as not Windows.
    const bool windows = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'M' && magic[1] == 'Z';
    std::fclose(file);
    return windows;
}

Plugin LoadPlugin(const std::string& path, std::string& error) {
    error.clear();
    Plugin plugin;
    if (const std::string what = NotAFile(path); !what.empty()) {
        error = path + ": " + what;
        return plugin;
    }
    plugin.library = OpenLibrary(path, error);
    if (plugin.library == nullptr) return plugin;
#define STANDIN_BIND_ENTRY(Name, field, Result, Parameters) \
    Bind(plugin.library, "QuorlaExtension" #Name, plugin.field, error);
    // One Bind per entry point, all of them run even after a failure.
    REGIONFLAGS_ENTRY_POINTS(STANDIN_BIND_ENTRY)
#undef STANDIN_BIND_ENTRY
    if (!error.empty()) {
        error = path + ": " + error;
        UnloadPlugin(plugin);
    }
    return plugin;
}

void UnloadPlugin(Plugin& plugin) {
    if (plugin.library != nullptr) CloseLibrary(plugin.library);
    // Resetting to a default Plugin clears every entry pointer, so none pointing into the closed
    // library remains.
    plugin = Plugin{};
}

std::string ProgramFolder() {
    // The running file itself, links resolved: a name on the command line may have come
    // through PATH, and the current folder is whatever folder the user stands in.
    std::string path;
#if defined(_WIN32)
    char name[32768];
    const DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
    // A length equal to the buffer means the name was cut off; path then stays empty.
    if (length > 0 && length < sizeof name) path.assign(name, length);
#else
    if (char* resolved = realpath("/proc/self/exe", nullptr); resolved != nullptr) {
        path = resolved;
        std::free(resolved);
    }
#endif
    // Both separators are accepted, so a Windows path splits too.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string PluginBesideProgram() {
    const std::string folder = ProgramFolder();
    return folder.empty() ? std::string() : folder + "/" + kPluginFileName;
}

std::vector<MenuItem> EnumerateMenu(const Plugin& plugin) {
    std::vector<MenuItem> items;
    // At most kMostMenuItems records are asked for, even if the plug-in never answers 0.
    for (int16_t index = 0; index < kMostMenuItems; ++index) {
        std::array<uint8_t, kItemBytes> info{};
        // Each index gets a fresh zeroed buffer, so fields the plug-in leaves unwritten read as
        // empty text and zero words.
        if (plugin.enumerate(0, index, info.data()) == 0) break;
        items.push_back({TextField(info.data()), TextField(info.data() + kItemTextBytes),
                         TextField(info.data() + 2 * kItemTextBytes),
                         static_cast<uint16_t>(ReadLE(info.data() + kItemFirstWord, 2)),
                         static_cast<uint16_t>(ReadLE(info.data() + kItemSecondWord, 2))});
    }
    return items;
}

}  // namespace standin
