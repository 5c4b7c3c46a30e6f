#pragma once
// The editor's services as one record of typed addresses, a field per CALLED row of the
// service table (LoadTGF, SaveTGF, ...): what a program that is its own editor serves, and
// what the stand-in editor's executable exports by name.

#include "host/services.h"

namespace standin {

struct EditorServices {
#define STANDIN_SERVICE_FIELD(Name, Result, Parameters, Arguments, Contract) \
    regionflags::host::Name##Service Name = nullptr;
    REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, STANDIN_SERVICE_FIELD)
#undef STANDIN_SERVICE_FIELD
};

using ServiceAddress = void (*)();

// The service of exactly that name in the record, or null: unknown names and empty fields
// are not found.
ServiceAddress ServiceNamed(const EditorServices& services, const char* name);

// What this build of the stand-in editor exports, each serving the current editor.
const EditorServices& ExportedServices();

}  // namespace standin
