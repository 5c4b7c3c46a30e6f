#pragma once
// A plug-in file loaded the way the editor loads one: by path, then its six entry points
// by name.

#include <cstdint>
#include <string>
#include <vector>

#include "extension/entry_points.h"

namespace standin {

// A loaded plug-in file and its six entry points, bound by name with the interface's types.
struct Plugin {
    void* library = nullptr;
#define STANDIN_ENTRY_FIELD(Name, field, Result, Parameters) QuorlaExtension##Name##Function* field = nullptr;
    REGIONFLAGS_ENTRY_POINTS(STANDIN_ENTRY_FIELD)
#undef STANDIN_ENTRY_FIELD
};

// Whether the file starts as a Windows executable image does ("MZ").
bool IsWindowsImage(const std::string& path);

// On failure `error` says what went wrong and the result holds no library.
Plugin LoadPlugin(const std::string& path, std::string& error);
void UnloadPlugin(Plugin& plugin);

// The folder of the running program's own file (links resolved), never the current
// folder; empty where it cannot be told.
std::string ProgramFolder();
// The plug-in file built beside the running program; empty where its folder cannot be told.
std::string PluginBesideProgram();

struct MenuItem {
    std::string menuText;
    std::string description;
    std::string menuTextAgain;
    uint16_t firstWord = 0;
    uint16_t secondWord = 0;
};

// Enumerates from index 0 until the plug-in answers 0 (at most 64 items).
std::vector<MenuItem> EnumerateMenu(const Plugin& plugin);

}  // namespace standin
