#pragma once
// The module's own stand-ins for the editor services it calls: one per CALLED row of the
// service table, with exactly the service's parameters and result. Each finds its service
// on first use and calls it with the same arguments; a service the editor does not export
// answers 0 (or no frame) instead of being called. The data-record load and store also
// serve preference records out of the editor's "ot" records.

#include <cstdint>

#include "host/services.h"

namespace regionflags::host {

#define REGIONFLAGS_WRAPPER(Name, Result, Parameters, Arguments, Contract) Result QL_##Name Parameters;
REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, REGIONFLAGS_WRAPPER)
#undef REGIONFLAGS_WRAPPER

}  // namespace regionflags::host
