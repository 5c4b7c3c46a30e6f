/*
 * Writes the user's output to standard output, to a device, FIFO or socket as it is, or to a
 * regular file by writing a temporary file beside the link's target and renaming it over that
 * target; it also reads input up to a byte limit. WriteOutput keeps a StopsWriting alive for its
 * whole call, so OnStop records SIGINT, SIGTERM or SIGHUP in gStopSignal. DescriptorSink polls
 * that flag before each write call and after each flushed chunk, and throws Stopped when it is
 * set. The producer pushes bytes into the sink, which sends them in 64 KiB chunks as they fill,
 * and WriteThrough flushes whatever remains. Every failure after mkstemp closes and unlinks the
 * temporary file, so the target changes only through the final rename.
 */
#include "sim/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/input_error.h"
#include "sim/signal_scope.h"

namespace sim {
namespace {

// Only OnStop sets this and only StopsWriting clears it; volatile sig_atomic_t keeps the handler's
// store visible to the loops that poll it.
volatile std::sig_atomic_t gStopSignal = 0;
void OnStop(int signal) { gStopSignal = signal; }

// SIGINT, SIGTERM and SIGHUP stop a write at its next chunk, for as long as one lasts.
struct StopsWriting {
    bool cleared = (gStopSignal = 0, true);  // before the handlers, so no signal is forgotten
    HandledSignals<3> handled{{SIGINT, SIGTERM, SIGHUP}, OnStop};
};

// Reads errno at the moment of the call, so it must run before any other call (such as unlink) can
// change errno; WriteOutput saves it into why first for that reason.
std::string Why() { return std::strerror(errno); }

// Collects bytes into chunks and writes each whole, however the system splits it.
class DescriptorSink final : public OutputSink {
public:
    DescriptorSink(int fd, const std::string& path) : fd_(fd), path_(path) { buffer_.reserve(kChunk); }
    void Write(const char* bytes, size_t count) override {
        buffer_.append(bytes, count);
        // A single large Write is appended whole and then sent in one Flush, so buffer_ can
        // briefly hold more than kChunk.
        if (buffer_.size() >= kChunk) Flush();
    }
    void Flush() {
        // write may take fewer bytes than it is asked for, so sent tracks progress: 65536 bytes
        // may go out as 40000 and then 25536.
        for (size_t sent = 0; sent < buffer_.size();) {
            if (gStopSignal != 0) throw Stopped{gStopSignal};
            const ssize_t n = ::write(fd_, buffer_.data() + sent, buffer_.size() - sent);
            // An EINTR with no stop signal pending retries at the same offset; when a stop signal
            // is pending, the check at the top of the loop throws first.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw InputError("cannot write " + path_ + ": " + Why());
            // A zero return would otherwise repeat forever without progress.
            if (n == 0) throw InputError("cannot write " + path_ + ": nothing more could be written");
            sent += static_cast<size_t>(n);
        }
        buffer_.clear();
        // Checked again once the buffer is empty, so a signal that arrives during the last write
        // still stops the run even when no further chunk follows.
        if (gStopSignal != 0) throw Stopped{gStopSignal};
    }

private:
    static constexpr size_t kChunk = 1 << 16;
    int fd_;
    // This refers to the caller's string, so the sink must not outlive it; WriteThrough keeps the
    // sink only for the length of its call.
    const std::string& path_;
    std::string buffer_;
};

std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // For example, "out" gives ".", "/out" gives "/", and "a/b/out" gives "a/b".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path ends at through its symbolic links; it need not exist yet.
std::string LinkTarget(std::string path) {
    // A cycle of links ends in an InputError after 40 hops instead of looping.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        // A path that does not exist, or is not a link, ends the walk and is returned as it
        // stands.
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return path;
        const std::string next(target.data(), static_cast<size_t>(n));
        // A relative target is joined to the link's own folder, so a link a/out pointing to ../x
        // continues at a/../x.
        path = next[0] == '/' ? next : Folder(path) + "/" + next;
    }
    throw InputError("cannot write " + path + ": too many symbolic links");
}

mode_t NewFileMode() {
    // umask can only be read by setting it, so it is set to 0 and restored at once; with a umask
    // of 022 the new mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void WriteThrough(int fd, const std::string& path, const std::function<void(OutputSink&)>& produce) {
    DescriptorSink sink(fd, path);
    produce(sink);
    sink.Flush();
}

}  // namespace

void WriteOutput(const std::string& path, const std::function<void(OutputSink&)>& produce) {
    // Lives until the rename is done, so a signal at any point in the call is noticed.
    const StopsWriting stops;
    if (path == "-") {
        // Sends stdio's buffered standard output first, so that earlier printed text comes before
        // the bytes written straight to the descriptor.
        std::fflush(stdout);
        WriteThrough(STDOUT_FILENO, path, produce);
        return;
    }
    struct stat info {};
    // stat follows links, so info describes the same file that LinkTarget resolves to below.
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throw InputError("cannot write " + path + ": it is a folder");
    if (exists && !S_ISREG(info.st_mode)) {  // a device, FIFO or socket: written through, never replaced
        const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) throw InputError("cannot write " + path + ": " + Why());
        try {
            WriteThrough(fd, path, produce);
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
        return;
    }
    // The temporary file sits beside the resolved target, so the rename stays within one folder
    // and replaces the target itself while leaving the link in place.
    const std::string target = LinkTarget(path);
    std::string name = target + ".tmp-XXXXXX";
    // mkstemp fills in the six X's in place and creates the file with mode 0600, which is why the
    // mode is set explicitly afterwards.
    const int fd = mkstemp(name.data());
    if (fd < 0) throw InputError("cannot write " + path + ": " + Why());
    auto abandon = [&] {
        close(fd);
        unlink(name.c_str());
    };
    try {
        if (exists) {
            if (fchown(fd, info.st_uid, info.st_gid) != 0) {
                // Another owner's file stays theirs only where we may give it away; the mode is kept either way.
            }
            // The mask keeps only the permission, setuid, setgid and sticky bits; the file-type
            // bits are dropped.
            if (fchmod(fd, info.st_mode & 07777) != 0) throw InputError("cannot write " + path + ": " + Why());
        } else if (fchmod(fd, NewFileMode()) != 0) {
            throw InputError("cannot write " + path + ": " + Why());
        }
        WriteThrough(fd, path, produce);
        // Syncing before the rename ensures that the name never points at contents that are not
        // yet on disk.
        if (fsync(fd) != 0) throw InputError("cannot write " + path + ": " + Why());
    } catch (...) {
        abandon();
        throw;
    }
    // close can report a write error that was deferred until now, so its result decides whether
    // the rename happens.
    if (close(fd) != 0) {
        const std::string why = Why();
        unlink(name.c_str());
        throw InputError("cannot write " + path + ": " + why);
    }
    // This is the last chance to stop: a signal that arrives after the final write still leaves
    // the old file untouched.
    if (gStopSignal != 0) {
        unlink(name.c_str());
        throw Stopped{gStopSignal};
    }
    if (std::rename(name.c_str(), target.c_str()) != 0) {
        const std::string why = Why();
        unlink(name.c_str());
        throw InputError("cannot write " + path + ": " + why);
    }
}

void WriteOutput(const std::string& path, const std::string& text) {
    WriteOutput(path, [&](OutputSink& sink) { sink.Write(text); });
}

std::string ReadInput(const std::string& path, uint64_t limit) {
    const bool standardInput = path == "-";
    const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError("cannot read " + path + ": " + Why());
    auto fail = [&](const std::string& why) {
        // Standard input is not opened here and so is never closed.
        if (!standardInput) close(fd);
        throw InputError("cannot read " + path + ": " + why);
    };
    struct stat info {};
    if (fstat(fd, &info) != 0) fail(Why());
    if (S_ISDIR(info.st_mode)) fail("it is a folder");
    // Shows the limit in whole MiB, rounded down, so the default of 256 << 20 appears as 256.
    const std::string over = "more than " + std::to_string(limit >> 20) + " MB (--max-input MB reads more)";
    // Regular files are refused by their size before anything is read; pipes and other streams are
    // checked only as the bytes arrive.
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit)
        fail("it is " + std::to_string(static_cast<uint64_t>(info.st_size) >> 20) + " MB, " + over);
    std::string text;
    if (S_ISREG(info.st_mode)) text.reserve(static_cast<size_t>(info.st_size));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(Why());
        if (n == 0) break;
        // The check comes before the append, so text never exceeds limit; a limit of 256 MiB
        // allows exactly 268435456 bytes.
        if (text.size() + static_cast<size_t>(n) > limit) fail(over);
        text.append(chunk, static_cast<size_t>(n));
    }
    if (!standardInput) close(fd);
    return text;
}

}  // namespace sim
