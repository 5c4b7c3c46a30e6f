/*
 * Answers the platform's module-handle and export look-ups in place of the system's.
 * GetModuleHandleA gives a private address for a null name, and GetProcAddress resolves names
 * against that handle only, either from a fixed record or from the current editor's exports. Each
 * switch between the two modes also resets the core's cached binding and the log.
 */
#include "editor/serving_platform.h"

#include "editor/standin_editor.h"
#include "host/binding.h"
#include "host/platform.h"

namespace standin {
namespace {

int gEditorModule;  // its address stands for the editor's module handle
bool gServeCurrentEditor = false;
EditorServices gServices;

void ForgetHostBinding() {
    using namespace regionflags::host;
    // With the handle and every slot cleared, the core fetches the handle and looks each service
    // up again.
    gHostBinding.module.handle.store(nullptr);
    gHostBinding.module.fetched.store(0);
    for (EntryPointSlot& slot : gHostBinding.slots) {
        slot.address.store(0);
        slot.resolved.store(0);
    }
    Platform() = PlatformLog{};
    Platform().lookups.reserve(regionflags::host::kHostEntryPointCount);  // no allocation while a run looks up
}

}  // namespace

PlatformLog& Platform() {
    static PlatformLog log;
    return log;
}

void ServeCurrentEditor() {
    gServeCurrentEditor = true;
    ForgetHostBinding();
}

void ServeServices(const EditorServices& services) {
    gServeCurrentEditor = false;
    gServices = services;
    ForgetHostBinding();
}

}  // namespace standin

namespace regionflags::platform {

ModuleHandle GetModuleHandleA(const char* name) {
    ++standin::Platform().moduleHandleCalls;
    return name == nullptr ? &standin::gEditorModule : nullptr;
}

ProcAddress GetProcAddress(ModuleHandle module, const char* name) {
    using namespace standin;
    Platform().lookups.emplace_back(name);
    // A look-up is logged before the handle is checked, so look-ups on any other handle are logged
    // but find nothing.
    if (module != &gEditorModule) return nullptr;
    if (!gServeCurrentEditor) return ServiceNamed(gServices, name);
    if (!ExportsNow(name)) return nullptr;
    return ServiceNamed(ExportedServices(), name);
}

}  // namespace regionflags::platform
