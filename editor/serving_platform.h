#pragma once
// The platform layer under the module's core for programs that link the core and play the
// editor themselves (unit tests, fuzzers, benchmarks): in place of the system's module
// handle and export look-up, it serves a record of services by name, and logs every
// look-up. Linking this library is what supplies the core's platform functions.

#include <string_view>
#include <vector>

#include "editor/exported_services.h"

namespace standin {

struct PlatformLog {
    int moduleHandleCalls = 0;
    std::vector<std::string_view> lookups;  // the module's own names, which live as long as it
};

PlatformLog& Platform();

// Serves the stand-in editor current at each look-up: its exports, without the services
// it lacks (Editor::Exports); nothing while no editor is current.
void ServeCurrentEditor();

// Serves exactly the services of this record; an empty field is not found.
void ServeServices(const EditorServices& services);

// Each of the two above also puts the module's binding back as it is when the module is
// freshly loaded (no handle fetched, no service looked up) and clears the log.

}  // namespace standin
