#include "sim/common/user_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <random>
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
int gOpenTransactions = 0;
char gWritten[4096];  // the outputs the last transaction put in place, for a failure after it
volatile std::sig_atomic_t gReadStop = 0;
void OnReadStop(int signal) { gReadStop = signal; }  // one made within another's producer (a file for the engraver) keeps its stop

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
    const std::string named = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        // As the kernel's protected links have it: in a sticky folder others may write in
        // (/tmp), a link is followed only where it is the follower's or the folder's owner's,
        // so that nobody can aim another user's output at a file of theirs.
        struct stat folder {};
        if (stat(Folder(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0 &&
            info.st_uid != geteuid() && info.st_uid != folder.st_uid)
            throw InputError("cannot write " + named + ": " + path + " is a symbolic link of another user's (uid " + std::to_string(info.st_uid) +
                             ") in " + Folder(path) + ", a sticky folder everyone may write in; it is not followed there (name its target "
                             "yourself, or remove the link)");
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return path;
        const std::string next(target.data(), static_cast<size_t>(n));
        path = next[0] == '/' ? next : Folder(path) + "/" + next;
    }
    throw InputError("cannot write " + path + ": too many symbolic links");
}

// "/dev/fd/12" -> 12; -1 where `path` is not `prefix` and a descriptor's number.
int NumberAfter(const std::string& path, const std::string& prefix) {
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 9) return -1;
    int number = 0;
    for (size_t k = prefix.size(); k < path.size(); ++k) {
        if (path[k] < '0' || path[k] > '9') return -1;
        number = number * 10 + (path[k] - '0');
    }
    return number;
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

bool Copied(int from, int to, off_t bytes, bool rewind);

// A file written in place given back its old bytes: whole, its length as it was.
bool WrittenBack(int saved, int fd, off_t size) { return Copied(saved, fd, size, true) && ftruncate(fd, size) == 0 && fsync(fd) == 0; }

// `bytes` from the start of `from` to `to`, at its start where `rewind` (a file of our own
// opening), else where its descriptor stands; each write whole. False with errno where a
// read or write fails.
bool Copied(int from, int to, off_t bytes, bool rewind) {
    if (lseek(from, 0, SEEK_SET) != 0 || (rewind && lseek(to, 0, SEEK_SET) != 0)) return false;
    std::vector<char> chunk(DescriptorSink::kChunk);
    for (off_t left = bytes; left > 0;) {
        const ssize_t n = ::read(from, chunk.data(), static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(chunk.size()))));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? (errno = EIO, false) : false;
        for (ssize_t sent = 0; sent < n;) {
            if (gStopSignal != 0) throw Stopped{gStopSignal};
            const ssize_t w = ::write(to, chunk.data() + sent, static_cast<size_t>(n - sent));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            sent += w;
        }
        left -= n;
    }
    return true;
}

// What was held in memory for a destination that is written through, copied there: through
// the descriptor it names, or the file opened anew. A regular file written in place hands back, in *kept, a descriptor of its old bytes (and *oldSize), so that a later
// failure of the transaction can write them back; -1 otherwise.
void CopyHeld(int held, const std::string& path, int descriptor, int* kept, long long* oldSize) {
    *kept = -1;
    if (descriptor == STDOUT_FILENO) std::fflush(stdout);
    if (descriptor == STDERR_FILENO) std::fflush(stderr);
    struct stat info {};
    const bool regular = descriptor < 0 && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    int fd = descriptor;
    // A FIFO's opening waits for a reader; a stop meanwhile is a stop, not a failure. A
    // regular file is not truncated on opening: it is overwritten, then cut to its new length.
    // A regular file is opened to be read too: its old bytes are kept aside (below).
    while (fd < 0 && (fd = open(path.c_str(), (regular ? O_RDWR : O_WRONLY) | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR)
        if (gStopSignal != 0) throw Stopped{gStopSignal};
    if (fd < 0 && regular && errno == EACCES && access(path.c_str(), W_OK) == 0)
        throw InputError("cannot write " + path + " in place: you may write it but not read it, so its old content cannot be kept aside "
                         "meanwhile; it is left as it was");
    if (fd < 0) throw InputError("cannot write " + path + ": " + Why());
    struct Closing {
        int fd;
        bool close;
        ~Closing() {
            if (close) ::close(fd);
        }
    } closing{fd, descriptor < 0};
    if (lseek(held, 0, SEEK_SET) != 0) throw InputError("cannot write " + path + ": " + Why());
    struct stat made {};
    if (fstat(held, &made) != 0) throw InputError("cannot write " + path + ": " + Why());
    // A file written in place (its other names, its owner kept) is never left cut: its room
    // is set aside before its first byte changes, and a stop waits until it is whole.
    if (regular && made.st_size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, made.st_size) != 0)
        throw InputError("cannot write " + path + " in place: " +
                         (errno == EOPNOTSUPP ? std::string("its file system cannot set the room aside first, and a write that failed midway "
                                                            "would cut it; write to a new name and move that over it yourself")
                                              : Why()) +
                         "; it is left as it was");
    sigset_t stops, before;
    sigemptyset(&stops);
    sigemptyset(&before);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    if (regular) pthread_sigmask(SIG_BLOCK, &stops, &before);
    struct Unblocking {
        bool blocked;
        sigset_t before;
        ~Unblocking() {
            if (blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
    } unblocking{regular, before};
    // Its old bytes kept aside first: should a write fail midway all the same (an I/O
    // error), they are written back, and the file is as it was.
    const int saved = regular ? memfd_create("quorla-sim old file", MFD_CLOEXEC) : -1;
    struct ClosingSaved {
        int fd;
        ~ClosingSaved() {
            if (fd >= 0) close(fd);
        }
    } closingSaved{saved};
    if (regular && (saved < 0 || !Copied(fd, saved, info.st_size, true)))
        throw InputError("cannot write " + path + " in place: its old content cannot be kept aside meanwhile (" + Why() + "); it is left as it was");
    try {
        if (!Copied(held, fd, made.st_size, regular)) throw InputError("cannot write " + path + ": " + Why());
        if (regular && (ftruncate(fd, made.st_size) != 0 || fsync(fd) != 0)) throw InputError("cannot write " + path + ": " + Why());
    } catch (const InputError& error) {
        if (!regular) throw;
        const bool back = WrittenBack(saved, fd, info.st_size);
        throw InputError(std::string(error.what()) + (back ? "; it is left as it was" : "; its old content could not be written back either"));
    }
    *kept = saved;
    *oldSize = info.st_size;
    closingSaved.fd = -1;
}

// "; in place before it: a.json, b.svg" where a commit stopped after some renames, else nothing.
std::string PlacedBefore(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += (text.empty() ? "; in place before it: " : ", ") + path;
    return text;
}

// The signals a transaction stops at; the outermost one forgets a stop asked before it.
std::array<int, 3> ForgetEarlierStops() {
    if (gOpenTransactions++ == 0) gStopSignal = 0, gWritten[0] = '\0';
    return {SIGINT, SIGTERM, SIGHUP};
}

}  // namespace

int NamedDescriptor(std::string path) {
    if (path == "-") return STDOUT_FILENO;
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (int depth = 0; depth < 40; ++depth) {
        if (path == "/dev/stdin") return STDIN_FILENO;
        if (path == "/dev/stdout") return STDOUT_FILENO;
        if (path == "/dev/stderr") return STDERR_FILENO;
        for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"), own})
            if (const int fd = NumberAfter(path, prefix); fd >= 0) return fd;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return -1;
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n <= 0) return -1;
        const std::string next(target.data(), static_cast<size_t>(n));
        path = next[0] == '/' ? next : Folder(path) + "/" + next;
    }
    return -1;
}

namespace {
constexpr int kMostNotedDescriptor = 1024;
bool gHanded[kMostNotedDescriptor] = {true, true, true};
}  // namespace

void NoteHandedDescriptors() {
    for (int fd = 3; fd < kMostNotedDescriptor; ++fd) gHanded[fd] = fcntl(fd, F_GETFD) >= 0;
}

void RefuseUnhandedDescriptor(const std::string& path) {
    const int fd = NamedDescriptor(path);
    if (fd >= 0 && (fd >= kMostNotedDescriptor || !gHanded[fd]))
        throw InputError(path + " names descriptor " + std::to_string(fd) +
                         ", which was not open when quorla-sim started: there is nothing there to write to (open it in the shell, e.g. 3>file)");
}

bool SameDestination(const std::string& a, const std::string& b) {
    const int fa = NamedDescriptor(a), fb = NamedDescriptor(b);
    struct stat ia {}, ib {};
    const bool hasA = fa >= 0 ? fstat(fa, &ia) == 0 : stat(a.c_str(), &ia) == 0;
    const bool hasB = fb >= 0 ? fstat(fb, &ib) == 0 : stat(b.c_str(), &ib) == 0;
    // The null device takes any number of outputs, and gives none back.
    if (hasA && S_ISCHR(ia.st_mode) && ia.st_rdev == makedev(1, 3)) return false;
    if (fa >= 0 && fa == fb) return true;
    if (hasA && hasB) return ia.st_dev == ib.st_dev && ia.st_ino == ib.st_ino;
    return fa < 0 && fb < 0 && LinkTarget(a) == LinkTarget(b);
}

FileTransaction::FileTransaction() : stops_(ForgetEarlierStops(), OnStop) {}

FileTransaction::~FileTransaction() {
    --gOpenTransactions;
    for (const Staged& staged : staged_) {
        if (!staged.temporary.empty()) unlink(staged.temporary.c_str());
        if (!staged.backup.empty()) unlink(staged.backup.c_str());
        if (staged.held >= 0) close(staged.held);
        if (staged.kept >= 0) close(staged.kept);
        if (staged.unnamed >= 0) close(staged.unnamed);
    }
}

void FileTransaction::StopIfAsked() const {
    if (gStopSignal != 0) throw Stopped{gStopSignal};
}

void FileTransaction::Add(const std::string& path, const Producer& produce) {
    StopIfAsked();
    RefuseUnhandedDescriptor(path);
    const int descriptor = NamedDescriptor(path);
    if (descriptor < 0) LinkTarget(path);  // a link not to be followed refused before anything follows it
    struct stat info {};
    const bool exists = descriptor < 0 && stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throw InputError("cannot write " + path + ": it is a folder");
    // A regular file that a rename would split from its other names, or take from its owner,
    // is written in place, last, like a device.
    const bool linked = exists && S_ISREG(info.st_mode) && info.st_nlink > 1;
    const bool othersFile = exists && S_ISREG(info.st_mode) && info.st_uid != geteuid() && geteuid() != 0;
    if (othersFile && access(path.c_str(), W_OK) != 0)
        throw InputError("cannot write " + path + ": it is another user's file, which they have not let you write in");
    if (descriptor >= 0 || (exists && !S_ISREG(info.st_mode)) || linked || othersFile) {
        const int held = memfd_create("quorla-sim output", MFD_CLOEXEC);
        if (held < 0) throw InputError("cannot write " + path + ": no memory to hold it until the other files are in place (" + Why() + ")");
        staged_.push_back({path, "", "", held, descriptor, "", false, -1, 0, -1});
        WriteThrough(held, path, produce);
        if (linked)
            std::fprintf(stderr, "quorla-sim: %s has %ju names (hard links): written in place, after the other files, so that each name keeps it\n",
                         path.c_str(), static_cast<uintmax_t>(info.st_nlink));
        else if (othersFile)
            std::fprintf(stderr, "quorla-sim: %s is another user's file: written in place, after the other files, so that it stays theirs\n", path.c_str());
        return;
    }
    const std::string target = LinkTarget(path);
    // Listed before it is made, so that nothing between can leave it unlisted. Where it needs
    // a name, a short one of its own beside the target: the target's may be as long as a name can be.
    staged_.push_back({path, target, "", -1, -1, "", false, -1, 0, -1});
    // A file with no name until Commit gives it one, where the file system makes such files:
    // a kill meanwhile (SIGKILL, the out-of-memory killer) leaves nothing beside the target.
    int fd = open(Folder(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        staged_.back().unnamed = fd;
    } else {
        staged_.back().temporary = Folder(target) + "/" + kTemporaryFilePrefix + "XXXXXX";
        fd = mkstemp(staged_.back().temporary.data());
    }
    if (fd < 0) {
        const std::string why = Why();
        staged_.pop_back();
        throw InputError("cannot write " + path + ": " + why);
    }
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
        staged_.back().unnamed = -1;
        throw;
    }
    if (staged_.back().unnamed < 0 && close(fd) != 0) throw InputError("cannot write " + path + ": " + Why());
}

// A name beside its target for a file made without one, kTemporaryFilePrefix and six
// random characters; the file's descriptor closed.
void NameUnnamed(std::string& temporary, int& unnamed, const std::string& target, const std::string& path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    const std::string descriptor = "/proc/self/fd/" + std::to_string(unnamed);
    for (int attempt = 0;; ++attempt) {
        std::string name = Folder(target) + "/" + kTemporaryFilePrefix;
        for (int k = 0; k < 6; ++k) name += kLetters[random() % (sizeof kLetters - 1)];
        if (linkat(unnamed, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
            linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary = name;
            break;
        }
        if (errno != EEXIST || attempt == 100) throw InputError("cannot write " + path + ": " + Why());
    }
    close(unnamed);
    unnamed = -1;
}

void FileTransaction::Commit() {
    StopIfAsked();
    try {
        for (Staged& staged : staged_)
            if (staged.unnamed >= 0) NameUnnamed(staged.temporary, staged.unnamed, staged.target, staged.path);
    } catch (...) {
        PutBack();
        throw;
    }
    // Each old file kept under a second name beside it until every output is in place: a
    // failure, a stop or a lack of memory midway puts every one back as it was.
    for (Staged& staged : staged_) {
        struct stat info {};
        if (staged.temporary.empty() || lstat(staged.target.c_str(), &info) != 0) continue;
        staged.backup = staged.temporary + "-old";
        // A file system without hard links (FAT) keeps no second name: there the old file is
        // replaced as it always was, whole or not at all, but cannot be put back.
        if (link(staged.target.c_str(), staged.backup.c_str()) != 0) staged.backup.clear();
    }
    try {
        // Renames first, then what is written through: a device or FIFO cannot be put back.
        for (Staged& staged : staged_) {
            if (staged.temporary.empty()) continue;
            if (std::rename(staged.temporary.c_str(), staged.target.c_str()) != 0)
                throw InputError("cannot write " + staged.path + ": " + Why());
            staged.temporary.clear();
            staged.placed = true;
        }
        std::vector<std::string> written;
        for (Staged& staged : staged_) {
            if (staged.held < 0) continue;
            try {
                CopyHeld(staged.held, staged.path, staged.descriptor, &staged.kept, &staged.keptSize);
            } catch (Stopped& stopped) {
                stopped.when = "while writing " + staged.path + PlacedBefore(written);
                throw;
            } catch (const InputError& error) {
                throw InputError(error.what() + PlacedBefore(written));
            }
            written.push_back(staged.path);
        }
    } catch (...) {
        PutBack();
        throw;
    }
    for (Staged& staged : staged_)
        if (!staged.backup.empty()) unlink(staged.backup.c_str()), staged.backup.clear();
    if (gOpenTransactions != 1) return;  // a file made for another program within an output's making
    size_t used = 0;
    for (const Staged& staged : staged_) {
        const int n = std::snprintf(gWritten + used, sizeof gWritten - used, "%s%s", used == 0 ? "" : ", ", staged.path.c_str());
        used = std::min(sizeof gWritten - 1, used + static_cast<size_t>(std::max(0, n)));
    }
}

const char* WrittenOutputs() { return gWritten; }

void FileTransaction::PutBack() {
    for (Staged& staged : staged_) {
        if (staged.kept >= 0) {  // written in place: its old bytes written back
            const int fd = open(staged.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) WrittenBack(staged.kept, fd, staged.keptSize), close(fd);
            close(staged.kept);
            staged.kept = -1;
        }
        if (staged.placed) {
            if (!staged.backup.empty() ? std::rename(staged.backup.c_str(), staged.target.c_str()) == 0 : unlink(staged.target.c_str()) == 0)
                staged.backup.clear();
            staged.placed = false;
        }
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
    // A wait for input ends at Ctrl-C, SIGTERM or SIGHUP: a pipe that stalls, or a FIFO
    // nobody writes, holds nothing worth waiting for once the user has asked to stop.
    gReadStop = 0;
    const HandledSignals<3> stops({SIGINT, SIGTERM, SIGHUP}, OnReadStop);
    const bool standardInput = path == "-";
    int fd = STDIN_FILENO;
    auto stopIfAsked = [&] {
        if (gReadStop == 0) return;
        if (!standardInput && fd >= 0) close(fd);
        throw Stopped{gReadStop, "while reading " + path + "; nothing was written"};
    };
    if (!standardInput)
        while ((fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) stopIfAsked();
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
        if (n < 0 && errno == EINTR) {
            stopIfAsked();
            continue;
        }
        if (n < 0) fail(Why());
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > limit) fail(over);
        text.append(chunk, static_cast<size_t>(n));
    }
    if (!standardInput) close(fd);
    stopIfAsked();
    return text;
}

}  // namespace sim
