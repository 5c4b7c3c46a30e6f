#pragma once
// A folder of a run's own for the files it hands another program, removed with everything
// in it when it goes out of scope, or by its janitor when this process is killed first.

#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "sim/common/child_process.h"
#include "sim/common/input_error.h"

namespace sim {

// Where a run's temporary folders go: TMPDIR where it names a folder this user may write
// in, else /tmp; throws InputError naming both where neither will do.
inline std::filesystem::path TemporaryFolder() {
    auto usable = [](const char* folder) {
        std::error_code error;
        return std::filesystem::is_directory(folder, error) && access(folder, W_OK | X_OK) == 0;
    };
    const char* chosen = std::getenv("TMPDIR");
    if (chosen != nullptr && *chosen != '\0' && usable(chosen)) return chosen;
    if (usable("/tmp")) return "/tmp";
    throw InputError(std::string("no folder for temporary files: ") +
                     (chosen != nullptr && *chosen != '\0' ? "TMPDIR (" + std::string(chosen) + ") and " : std::string()) +
                     "/tmp are not folders this user may write in");
}

// `preferred` where it is a folder this user may write in with `bytes` free, else
// TemporaryFolder(): a small /dev/shm (a container's 64 MB) gives way to the disk.
inline std::filesystem::path FolderWithRoom(const char* preferred, unsigned long long bytes) {
    struct statvfs room {};
    if (access(preferred, W_OK | X_OK) == 0 && statvfs(preferred, &room) == 0 &&
        static_cast<unsigned long long>(room.f_bavail) * room.f_frsize >= bytes)
        return preferred;
    return TemporaryFolder();
}

struct WorkFolder {
    std::string path;
    // Under `parent`; `what` says in a failure what the folder was for.
    WorkFolder(const std::filesystem::path& parent, const std::string& what)
        : path((parent / "quorla-sim-XXXXXX").string()) {
        if (mkdtemp(path.data()) == nullptr)
            throw InputError("no temporary folder for " + what + " in " + parent.string() + " (" + std::strerror(errno) + ")");
        try {
            janitor = StartJanitor(path, watched);
        } catch (...) {  // memory: the folder, still empty, goes with the failure
            rmdir(path.c_str());
            throw;
        }
    }
    ~WorkFolder() {
        try {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        } catch (...) {  // no memory to walk it: the janitor, let go below, removes it
        }
        EndJanitor(janitor, watched);
    }
    pid_t janitor = 0;  // removes the folder if this process is killed before it can
    int watched = -1;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
};

}  // namespace sim
