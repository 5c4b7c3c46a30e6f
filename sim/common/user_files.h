#pragma once
// Files the user names, written and read as a good command-line tool does.
//
// Writing: "-" is standard output, /dev/stdout, /dev/fd/N and the like their descriptors; a
// device, FIFO or socket is written through as it is; a regular file (or a new one) is
// replaced atomically: a temporary file beside it, with the old file's mode (a new file
// gets the umask's), renamed into place once whole; a symbolic link is followed and its
// target replaced, the link kept. A file with other hard links, or another user's, is
// written in place after the others, so that its names and owner stay. The text is written as it is
// produced, so memory does not grow with it. A short or failed write is an InputError, and
// SIGINT, SIGTERM or SIGHUP while writing stop it (Stopped): either way the temporary file
// is removed and the old file is left as it was.
//
// Several files of one run are one FileTransaction: every file is made before any is put in
// place, so that a failure or a stop while any is made leaves every old file as it was.
//
// Reading: "-" is standard input; at most `limit` bytes, a regular file larger than that
// refused before it is read.

#include <cstdint>
#include <functional>
#include <algorithm>
#include <cctype>
#include <string_view>
#include <string>
#include <vector>

#include "sim/common/signal_scope.h"

namespace sim {

class OutputSink {
public:
    virtual void Write(const char* bytes, size_t count) = 0;
    void Write(const std::string& text) { Write(text.data(), text.size()); }

protected:
    ~OutputSink() = default;
};

using Producer = std::function<void(OutputSink& sink)>;

// Files made one by one and put in place together. Add makes a file at once: a regular
// destination (or a new one) into a temporary file beside it; standard output, a device, a
// FIFO or a socket into memory of the process's own (memfd), since it cannot be replaced
// whole. Commit renames every regular file into place, then writes the others through, in
// the order they were added; should any of that fail, every regular file is put back as it
// was (each old file is kept under a second name beside it meanwhile; a file written in
// place, its old bytes in memory, its room set aside before its first byte changes, and no
// stop taken while it is written). From construction to the end of Commit, SIGINT, SIGTERM and
// SIGHUP stop it (Stopped) at the next chunk or file; before Commit that leaves every old
// file as it was; a failure does the same (InputError). Whatever is not committed is removed
// when the transaction goes out of scope.
class FileTransaction {
public:
    FileTransaction();
    ~FileTransaction();
    FileTransaction(const FileTransaction&) = delete;
    FileTransaction& operator=(const FileTransaction&) = delete;

    void Add(const std::string& path, const Producer& produce);
    // Throws Stopped where a signal came since the transaction began; for a producer's long steps.
    void StopIfAsked() const;
    void Commit();

private:
    struct Staged {
        std::string path;       // as the user gave it
        std::string target;     // the file a regular destination's links end at
        std::string temporary;  // beside the target; empty for a destination written through
        int held = -1;          // what a destination written through will get, kept in memory
        int descriptor = -1;    // the descriptor the path names (/dev/stdout), written through it
        std::string backup;     // the old target's second name while Commit puts the new in place
        bool placed = false;    // renamed into place by Commit, until it ends
        int kept = -1;          // written in place by Commit: its old bytes, until it ends
        long long keptSize = 0;
        int unnamed = -1;       // made without a name (O_TMPFILE), until Commit names it `temporary`
    };
    void PutBack();  // every file Commit placed: its old file back, a new one removed
    HandledSignals<3> stops_;  // installed once a stop asked before is forgotten
    std::vector<Staged> staged_;
};

// The descriptor `path` names, through its links: 1 for "-" and /dev/stdout, 2 for
// /dev/stderr, N for /dev/fd/N and /proc/self/fd/N; -1 for any other path. Such a path is
// written through the descriptor, where the shell opened it (appending for >>), never
// replaced by a new file.
int NamedDescriptor(std::string path);
// The descriptors the caller handed in, noted once before quorla-sim opens anything: /dev/fd/N
// and /proc/self/fd/N may name only these (0 to 2 always), never a file of quorla-sim's own
// that took a free number.
void NoteHandedDescriptors();
// Throws InputError where `path` names a descriptor the caller did not hand in: nothing is
// there to write to, and writing would reach a file of quorla-sim's own.
void RefuseUnhandedDescriptor(const std::string& path);
// Whether two paths are one destination: one descriptor, one file, or one name through links.
bool SameDestination(const std::string& a, const std::string& b);

// The outputs the last committed transaction put in place, ", " between them; "" for none.
// For a failure after them (memory), which must not say they were left as they were.
const char* WrittenOutputs();

// How a temporary file beside a destination is named: this, then six random characters.
inline constexpr char kTemporaryFilePrefix[] = ".quorla-sim-";

// Whether a file's name ends in `suffix` (written in lower case), whatever the name's case:
// ".mxl" is "song.MXL" too.
inline bool NameEndsWith(std::string_view path, std::string_view suffix) {
    return path.size() >= suffix.size() && std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

void WriteOutput(const std::string& path, const Producer& produce);  // a transaction of one file
void WriteOutput(const std::string& path, const std::string& text);

inline constexpr uint64_t kDefaultMostInputBytes = uint64_t{256} << 20;
std::string ReadInput(const std::string& path, uint64_t limit = kDefaultMostInputBytes);  // throws InputError

}  // namespace sim
