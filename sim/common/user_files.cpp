#include "sim/common/user_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/common/input_error.h"
#include "sim/common/signal_scope.h"

namespace sim {
namespace {

volatile std::sig_atomic_t gStopSignal = 0;
void OnStop(int signal) { gStopSignal = signal; }
int gOpenTransactions = 0;  // one made within another's producer (a file for the engraver) keeps its stop

std::string Why() { return std::strerror(errno); }

// Collects bytes into chunks and writes each whole, however the system splits it.
class DescriptorSink final : public OutputSink {
public:
    DescriptorSink(int fd, const std::string& path) : fd_(fd), path_(path) { buffer_.reserve(kChunk); }
    void Write(const char* bytes, size_t count) override {
        buffer_.append(bytes, count);
        if (buffer_.size() >= kChunk) Flush();
    }
    void Flush() {
        for (size_t sent = 0; sent < buffer_.size();) {
            if (gStopSignal != 0) throw Stopped{gStopSignal};
            const ssize_t n = ::write(fd_, buffer_.data() + sent, buffer_.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw InputError("cannot write " + path_ + ": " + Why());
            if (n == 0) throw InputError("cannot write " + path_ + ": nothing more could be written");
            sent += static_cast<size_t>(n);
        }
        buffer_.clear();
        if (gStopSignal != 0) throw Stopped{gStopSignal};
    }

    static constexpr size_t kChunk = 1 << 16;

private:
    int fd_;
    const std::string& path_;
    std::string buffer_;
};

std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path ends at through its symbolic links; it need not exist yet.
std::string LinkTarget(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return path;
        const std::string next(target.data(), static_cast<size_t>(n));
        path = next[0] == '/' ? next : Folder(path) + "/" + next;
    }
    throw InputError("cannot write " + path + ": too many symbolic links");
}

mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void WriteThrough(int fd, const std::string& path, const Producer& produce) {
    DescriptorSink sink(fd, path);
    produce(sink);
    sink.Flush();
}

// What was held in memory for a destination that is written through, copied there.
void CopyHeld(int held, const std::string& path) {
    const bool standardOutput = path == "-";
    if (standardOutput) std::fflush(stdout);
    const int fd = standardOutput ? STDOUT_FILENO : open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw InputError("cannot write " + path + ": " + Why());
    struct Closing {
        int fd;
        bool close;
        ~Closing() {
            if (close) ::close(fd);
        }
    } closing{fd, !standardOutput};
    if (lseek(held, 0, SEEK_SET) != 0) throw InputError("cannot write " + path + ": " + Why());
    WriteThrough(fd, path, [&](OutputSink& sink) {
        std::vector<char> chunk(DescriptorSink::kChunk);
        for (;;) {
            const ssize_t n = ::read(held, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw InputError("cannot write " + path + ": " + Why());
            if (n == 0) break;
            sink.Write(chunk.data(), static_cast<size_t>(n));
        }
    });
}

// "; in place before it: a.json, b.svg" where a commit stopped after some renames, else nothing.
std::string PlacedBefore(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += (text.empty() ? "; in place before it: " : ", ") + path;
    return text;
}

// The signals a transaction stops at; the outermost one forgets a stop asked before it.
std::array<int, 3> ForgetEarlierStops() {
    if (gOpenTransactions++ == 0) gStopSignal = 0;
    return {SIGINT, SIGTERM, SIGHUP};
}

}  // namespace

FileTransaction::FileTransaction() : stops_(ForgetEarlierStops(), OnStop) {}

FileTransaction::~FileTransaction() {
    --gOpenTransactions;
    for (const Staged& staged : staged_) {
        if (!staged.temporary.empty()) unlink(staged.temporary.c_str());
        if (staged.held >= 0) close(staged.held);
    }
}

void FileTransaction::StopIfAsked() const {
    if (gStopSignal != 0) throw Stopped{gStopSignal};
}

void FileTransaction::Add(const std::string& path, const Producer& produce) {
    StopIfAsked();
    struct stat info {};
    const bool standardOutput = path == "-";
    const bool exists = !standardOutput && stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throw InputError("cannot write " + path + ": it is a folder");
    if (standardOutput || (exists && !S_ISREG(info.st_mode))) {  // a device, FIFO or socket: written through at the end
        const int held = memfd_create("quorla-sim output", MFD_CLOEXEC);
        if (held < 0) throw InputError("cannot write " + path + ": no memory to hold it until the other files are in place (" + Why() + ")");
        staged_.push_back({path, "", "", held});
        WriteThrough(held, path, produce);
        return;
    }
    const std::string target = LinkTarget(path);
    std::string name = target + ".tmp-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) throw InputError("cannot write " + path + ": " + Why());
    staged_.push_back({path, target, name, -1});  // removed unless committed
    try {
        if (exists) {
            if (fchown(fd, info.st_uid, info.st_gid) != 0) {
                // Another owner's file stays theirs only where we may give it away; the mode is kept either way.
            }
            if (fchmod(fd, info.st_mode & 07777) != 0) throw InputError("cannot write " + path + ": " + Why());
        } else if (fchmod(fd, NewFileMode()) != 0) {
            throw InputError("cannot write " + path + ": " + Why());
        }
        WriteThrough(fd, path, produce);
        if (fsync(fd) != 0) throw InputError("cannot write " + path + ": " + Why());
    } catch (...) {
        close(fd);
        throw;
    }
    if (close(fd) != 0) throw InputError("cannot write " + path + ": " + Why());
}

void FileTransaction::Commit() {
    StopIfAsked();
    // Renames first: each whole or not at all, and a signal meanwhile waits for the others.
    std::vector<std::string> placed;
    for (Staged& staged : staged_) {
        if (staged.temporary.empty()) continue;
        if (std::rename(staged.temporary.c_str(), staged.target.c_str()) != 0)
            throw InputError("cannot write " + staged.path + ": " + Why() + PlacedBefore(placed));
        staged.temporary.clear();
        placed.push_back(staged.path);
    }
    for (const Staged& staged : staged_) {
        if (staged.held < 0) continue;
        try {
            CopyHeld(staged.held, staged.path);
        } catch (Stopped& stopped) {
            stopped.when = "while writing " + staged.path + PlacedBefore(placed);
            throw;
        } catch (const InputError& error) {
            throw InputError(error.what() + PlacedBefore(placed));
        }
        placed.push_back(staged.path);
    }
}

void WriteOutput(const std::string& path, const Producer& produce) {
    FileTransaction transaction;
    transaction.Add(path, produce);
    transaction.Commit();
}

void WriteOutput(const std::string& path, const std::string& text) {
    WriteOutput(path, [&](OutputSink& sink) { sink.Write(text); });
}

std::string ReadInput(const std::string& path, uint64_t limit) {
    const bool standardInput = path == "-";
    const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError("cannot read " + path + ": " + Why());
    auto fail = [&](const std::string& why) {
        if (!standardInput) close(fd);
        throw InputError("cannot read " + path + ": " + why);
    };
    struct stat info {};
    if (fstat(fd, &info) != 0) fail(Why());
    if (S_ISDIR(info.st_mode)) fail("it is a folder");
    const std::string over = "more than " + std::to_string(limit >> 20) + " MB (--max-input MB reads more)";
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
        if (text.size() + static_cast<size_t>(n) > limit) fail(over);
        text.append(chunk, static_cast<size_t>(n));
    }
    if (!standardInput) close(fd);
    return text;
}

}  // namespace sim
