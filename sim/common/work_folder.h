#pragma once
// A folder of a run's own for the files it hands another program, removed with everything
// in it when it goes out of scope.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "sim/common/input_error.h"

namespace sim {

struct WorkFolder {
    std::string path;
    // Under `parent`; `what` says in a failure what the folder was for.
    WorkFolder(const std::filesystem::path& parent, const std::string& what)
        : path((parent / "quorla-sim-XXXXXX").string()) {
        if (mkdtemp(path.data()) == nullptr) throw InputError("no temporary folder for " + what);
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
};

}  // namespace sim
