/*
 * Maps a service's exported name, its field name with "QL_" in front, to the address held in that
 * field of a services record, or null for an unknown name.
 */
#include <cstring>

#include "editor/exported_services.h"

namespace standin {

ServiceAddress ServiceNamed(const EditorServices& services, const char* name) {
#define STANDIN_FIND_SERVICE(Name, Result, Parameters, Arguments, Contract) \
    if (std::strcmp(name, "QL_" #Name) == 0) return reinterpret_cast<ServiceAddress>(services.Name);
    REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, STANDIN_FIND_SERVICE)
#undef STANDIN_FIND_SERVICE
    return nullptr;
}

}  // namespace standin
