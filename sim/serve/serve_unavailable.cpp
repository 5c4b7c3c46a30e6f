// The 32-bit build serves no page: it hosts Windows plug-ins for the 64-bit build, which
// serves the page and starts this one for a DLL's runs.

#include "sim/common/input_error.h"
#include "sim/serve/serve.h"

namespace sim {

int Serve(const ServeOptions&) { throw InputError("serve runs in the 64-bit quorla-sim, which runs a DLL's commands in this build"); }

}  // namespace sim
