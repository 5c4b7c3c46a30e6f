// The stand-in editor's exports, one per CALLED row of the service table, each with the
// exact type of its row and serving the current editor; with no editor current, each
// answers 0 (no frame).
//
// A build stands for an editor that lacks a service by defining STANDIN_LACKS_<Name> as
// "-,0" (for instance -DSTANDIN_LACKS_GetShowLayer=-,0): that service is then neither
// defined nor exported, and its field of the record stays empty.

#include "editor/exported_services.h"

#include "editor/standin_editor.h"

#if defined(_WIN32)
#define STANDIN_EXPORT __declspec(dllexport)
#elif defined(__i386__)
// A Windows DLL calls these keeping only 4-byte stack alignment: realign on entry.
#define STANDIN_EXPORT __attribute__((visibility("default"), force_align_arg_pointer))
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

// STANDIN_KEPT(Name) is 1, or 0 where STANDIN_LACKS_<Name> is defined as "-,0".
#define STANDIN_SECOND(first, second, ...) second
#define STANDIN_SECOND_OF(...) STANDIN_SECOND(__VA_ARGS__)
#define STANDIN_KEPT(Name) STANDIN_SECOND_OF(STANDIN_LACKS_##Name, 1, ~)
#define STANDIN_JOIN(a, b) STANDIN_JOIN_(a, b)
#define STANDIN_JOIN_(a, b) a##b
#define STANDIN_IF_1(...) __VA_ARGS__
#define STANDIN_IF_0(...)
#define STANDIN_IF_KEPT(Name) STANDIN_JOIN(STANDIN_IF_, STANDIN_KEPT(Name))

using regionflags::host::MassEditHandle;

extern "C" {
#define STANDIN_DEFINE_EXPORT(Name, Result, Parameters, Arguments, Contract)                         \
    STANDIN_IF_KEPT(Name)(STANDIN_EXPORT Result QL_CALL QL_##Name Parameters {                        \
        standin::Editor* editor = standin::CurrentEditor();                                         \
        return editor != nullptr ? editor->Name Arguments : regionflags::host::NoAnswer<Result>();                      \
    })
REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, STANDIN_DEFINE_EXPORT)
#undef STANDIN_DEFINE_EXPORT
}

namespace standin {

const EditorServices& ExportedServices() {
    static const EditorServices services = [] {
        EditorServices exported;
#define STANDIN_RECORD_EXPORT(Name, Result, Parameters, Arguments, Contract) \
    STANDIN_IF_KEPT(Name)(exported.Name = &QL_##Name;)
        REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, STANDIN_RECORD_EXPORT)
#undef STANDIN_RECORD_EXPORT
        return exported;
    }();
    return services;
}

}  // namespace standin
