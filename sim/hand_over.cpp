/*
 * Writes and reads the two binary files of a hand-over. The hand-over carries a run's settings and
 * its whole score. The hand-back carries each stored frame as a record, then one end record. Each
 * file opens with a 16-byte head (four kind letters, a 4-byte version, an 8-byte total size), and
 * every number is little-endian at a fixed width. Writing goes through stdio with a 1 MB buffer;
 * reading maps the file, has Open check the head, then walks it with a Reader whose every field is
 * bounds-checked and refuses bytes left over after the last field.
 */
#include "sim/hand_over.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "sim/input_error.h"
#include "sim/score_limits.h"

namespace sim {
namespace {

constexpr char kHandOverKind[] = "QSHO";
constexpr char kHandBackKind[] = "QSHB";
constexpr size_t kHeadBytes = 16;  // kind, version word, the file's size
constexpr char kStoredRecord = 'S';
constexpr char kEndRecord = 'E';

// Appends the low `width` bytes of `value`, least significant first: with width 2, 513 (0x0201)
// becomes 01 02; higher bits are dropped.
void PutLE(std::string& out, uint64_t value, size_t width) {
    for (size_t k = 0; k < width; ++k) out += static_cast<char>(value >> (8 * k) & 0xFF);
}

void PutText(std::string& out, const std::string& text) {
    PutLE(out, text.size(), 4);
    out += text;
}

// The total size goes into the head, so it must be known before the body: WriteHandOver sums it up
// front, HandBackWriter writes 0 and patches it in Finish.
std::string Head(const char* kind, uint64_t size) {
    std::string head(kind, 4);
    PutLE(head, kHandOverVersion, 4);
    PutLE(head, size, 8);
    return head;
}

void PutFrame(std::string& out, const standin::Frame& frame) {
    out.append(reinterpret_cast<const char*>(frame.header.data()), frame.header.size());
    PutLE(out, frame.entries.size(), 4);
    for (const standin::EntryBytes& entry : frame.entries) out.append(reinterpret_cast<const char*>(entry.data()), entry.size());
}

// A file mapped for reading, unmapped when it goes out of scope.
struct Mapped {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // An empty file, or one that cannot be stat'ed or mapped, leaves data null and size 0, which
    // Open refuses as cut short; the descriptor can close at once because the mapping outlives it.
    explicit Mapped(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw InputError(path + ": cannot be opened (" + std::strerror(errno) + ")");
        struct stat status {};
        if (fstat(fd, &status) == 0 && status.st_size > 0) {
            size = static_cast<size_t>(status.st_size);
            void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            data = mapped == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(mapped);
        }
        close(fd);
        if (data == nullptr) size = 0;
    }
    ~Mapped() {
        if (data != nullptr) munmap(const_cast<uint8_t*>(data), size);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
};

// Reads what a mapped file holds, each field checked against its end. The pages read are
// given back as it goes, so that the file adds little to the memory of the score it fills.
struct Reader {
    const std::string& path;
    const uint8_t* at;
    const uint8_t* end;
    const uint8_t* kept;  // the first byte still mapped in

    // kept starts at the mapping's page-aligned start and moves only by whole pages, as madvise
    // needs. With 4096-byte pages and 5,000,000 bytes read, done is 4,997,120, at least the 4 MB
    // chunk, so those pages are dropped and the last 2,880 bytes stay mapped.
    void GiveBackRead() {
        static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        constexpr size_t kChunk = size_t{4} << 20;
        const size_t done = static_cast<size_t>(at - kept) / page * page;
        if (done < kChunk) return;
        madvise(const_cast<uint8_t*>(kept), done, MADV_DONTNEED);
        kept += done;
    }

    [[noreturn]] void CutShort() const { throw InputError(path + ": cut short; the 32-bit build's hand-over is incomplete"); }
    // Compares the room left rather than at + bytes, so a huge length from a damaged file cannot
    // push the pointer past the end.
    const uint8_t* Take(size_t bytes) {
        if (static_cast<size_t>(end - at) < bytes) CutShort();
        const uint8_t* taken = at;
        at += bytes;
        return taken;
    }
    // Short and Int reinterpret the assembled bits, so FF FF read by Short is -1, undoing the
    // writer's cast to an unsigned type.
    uint64_t LE(size_t width) {
        const uint8_t* p = Take(width);
        uint64_t value = 0;
        for (size_t k = 0; k < width; ++k) value |= static_cast<uint64_t>(p[k]) << (8 * k);
        return value;
    }
    int32_t Int() { return static_cast<int32_t>(LE(4)); }
    int16_t Short() { return static_cast<int16_t>(LE(2)); }
    std::string Text() {
        const size_t bytes = LE(4);
        const uint8_t* p = Take(bytes);
        return std::string(reinterpret_cast<const char*>(p), bytes);
    }
    void Frame(standin::Frame& frame) {
        std::memcpy(frame.header.data(), Take(frame.header.size()), frame.header.size());
        const size_t entries = LE(4);
        // The count is checked against how many entries the remaining bytes could hold before
        // resize, so a damaged count cannot cause a vast allocation; dividing avoids overflowing
        // entries * kEntryBytes.
        if (entries > static_cast<size_t>(end - at) / standin::kEntryBytes) CutShort();
        frame.entries.resize(entries);
        if (entries > 0) std::memcpy(frame.entries.data()->data(), Take(entries * standin::kEntryBytes), entries * standin::kEntryBytes);
        GiveBackRead();
    }
};

// The head checked: this kind, this version, this size.
Reader Open(const Mapped& file, const std::string& path, const char* kind) {
    Reader reader{path, file.data, file.data + file.size, file.data};
    if (file.size < kHeadBytes || std::memcmp(file.data, kind, 4) != 0)
        throw InputError(path + ": not a hand-over of quorla-sim's (" + (file.size < kHeadBytes ? "cut short" : "another kind of file") + ")");
    reader.Take(4);
    const uint32_t version = static_cast<uint32_t>(reader.LE(4));
    if (version != kHandOverVersion)
        throw InputError(path + ": made by another version of quorla-sim (hand-over version " + std::to_string(version) + ", this build reads " +
                         std::to_string(kHandOverVersion) + "); build both from the same source");
    // The size must equal the mapping's, so a file cut short or padded is refused before any field
    // of the body is read.
    const uint64_t size = reader.LE(8);
    if (size != file.size)
        throw InputError(path + ": " + std::to_string(file.size) + " bytes where its head says " + std::to_string(size) +
                         "; the hand-over is cut short or damaged");
    return reader;
}

static_assert(sizeof(standin::EntryBytes) == standin::kEntryBytes, "entries are copied as one block");

}  // namespace

// Write failures are gathered in `failed` and reported once after fclose, which also catches a
// failed flush of the buffer.
void WriteHandOver(const std::string& path, const HostedRun& run, const standin::Score& score) {
    // A file of the run's own, read once and removed: written straight, neither replaced
    // atomically nor synced to disk as the user's files are.
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr) throw InputError(path + ": cannot be written (" + std::strerror(errno) + ")");
    std::setvbuf(file, nullptr, _IOFBF, size_t{1} << 20);
    bool failed = false;
    auto write = [&](const std::string& bytes) { failed |= std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size(); };
    {
        std::string body;
        PutText(body, run.plugin);
        PutText(body, run.command);
        const standin::Selection& r = run.region;
        // Each signed field is cast to an unsigned of its width and read back through Short or
        // Int, so a staff of -1 travels as FF FF and returns as -1.
        PutLE(body, r.startRef, 2);
        PutLE(body, static_cast<uint16_t>(r.startStaff), 2);
        PutLE(body, static_cast<uint16_t>(r.startMeasure), 2);
        PutLE(body, static_cast<uint32_t>(r.startPosition), 4);
        PutLE(body, static_cast<uint16_t>(r.endStaff), 2);
        PutLE(body, static_cast<uint16_t>(r.endMeasure), 2);
        PutLE(body, static_cast<uint32_t>(r.endPosition), 4);
        for (bool hidden : run.hiddenLayers) body += hidden ? '\1' : '\0';
        PutLE(body, static_cast<uint32_t>(run.cancelAfter), 4);
        PutLE(body, static_cast<uint32_t>(score.staves), 4);
        PutLE(body, static_cast<uint32_t>(score.measures), 4);
        uint64_t size = kHeadBytes + body.size();
        for (const standin::Frame& frame : score.frames) size += standin::kFrameHeaderBytes + 4 + frame.entries.size() * standin::kEntryBytes;
        write(Head(kHandOverKind, size));
        write(body);
        for (const standin::Frame& frame : score.frames) {
            uint8_t count[4];
            standin::WriteLE(count, 4, static_cast<uint32_t>(frame.entries.size()));
            // The frame is laid out as PutFrame lays it out, but written straight from the frame's
            // own arrays, so the score is never copied into one string.
            failed |= std::fwrite(frame.header.data(), 1, frame.header.size(), file) != frame.header.size() ||
                      std::fwrite(count, 1, sizeof count, file) != sizeof count ||
                      std::fwrite(frame.entries.data(), standin::kEntryBytes, frame.entries.size(), file) != frame.entries.size();
        }
    }
    failed |= std::fclose(file) != 0;
    if (failed) throw InputError(path + ": cannot be written (" + std::strerror(errno) + ")");
}

HostedRun ReadHandOver(const std::string& path, standin::Score& score) {
    const Mapped file(path);
    Reader reader = Open(file, path, kHandOverKind);
    HostedRun run;
    run.plugin = reader.Text();
    run.command = reader.Text();
    standin::Selection& r = run.region;
    r.startRef = static_cast<uint16_t>(reader.LE(2));
    r.startStaff = reader.Short();
    r.startMeasure = reader.Short();
    r.startPosition = reader.Int();
    r.endStaff = reader.Short();
    r.endMeasure = reader.Short();
    r.endPosition = reader.Int();
    for (bool& hidden : run.hiddenLayers) hidden = reader.LE(1) != 0;
    run.cancelAfter = reader.Int();
    const int32_t staves = reader.Int(), measures = reader.Int();
    // The product is formed in 64 bits, so two large counts cannot overflow before the limit
    // check; only then is the vector sized at staves × measures × kLayers frames.
    if (staves < 1 || measures < 1 || static_cast<int64_t>(staves) * measures > kMostCellsRead)
        throw InputError(path + ": a score of " + std::to_string(staves) + " staves by " + std::to_string(measures) + " measures; the hand-over is damaged");
    // Each frame whole from the file, its header too: nothing to make first.
    score.staves = staves;
    score.measures = measures;
    score.frames.resize(static_cast<size_t>(staves) * static_cast<size_t>(measures) * standin::kLayers);
    for (standin::Frame& frame : score.frames) reader.Frame(frame);
    if (reader.at != reader.end) throw InputError(path + ": bytes after the score; the hand-over is damaged");
    return run;
}

HandBackWriter::HandBackWriter(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wbe")) {
    if (file_ == nullptr) throw InputError(path + ": cannot be written (" + std::strerror(errno) + ")");
    // Large writes: every system call is dear under qemu-i386.
    std::setvbuf(file_, nullptr, _IOFBF, size_t{1} << 20);
    // This is a placeholder head of size 0. If Finish never runs, the head's size differs from the
    // file's and ReadHandBack refuses it.
    Put(Head(kHandBackKind, 0));  // its size once the file is whole
}

HandBackWriter::~HandBackWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

// bytes_ counts every byte put, the head's 16 included, so at Finish it equals the file's size.
void HandBackWriter::Put(const std::string& bytes) {
    failed_ |= std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size();
    bytes_ += bytes.size();
}

// A store record holds the letter S, then staff, measure and layer at 4 bytes each, then the
// frame. assign(1, ...) keeps record_'s capacity for the next store.
void HandBackWriter::Stored(const standin::Cell& cell, const standin::Frame& frame) {
    record_.assign(1, kStoredRecord);
    const auto& [staff, measure, layer] = cell;
    for (int value : {staff, measure, layer}) PutLE(record_, static_cast<uint32_t>(value), 4);
    PutFrame(record_, frame);
    Put(record_);
}

void HandBackWriter::Finish(int16_t result, int index, const std::string& menuText, const standin::EditorCounts& counts) {
    std::string record(1, kEndRecord);
    PutLE(record, static_cast<uint16_t>(result), 2);
    PutLE(record, static_cast<uint32_t>(index), 4);
    PutText(record, menuText);
    // The ten counts are written in this order, which ReadHandBack's list must match field for
    // field.
    for (int value : {counts.progressCalls, counts.framesLoaded, counts.framesRefused, counts.framesStored, counts.framesReleased,
                      counts.massEditsOpened, counts.massEditsClosed, counts.lastEndAbandoned, counts.cancelledAtStaff,
                      counts.cancelledAtMeasure})
        PutLE(record, static_cast<uint32_t>(value), 4);
    Put(record);
    // The head is made after the end record is put, so its size includes that record; it
    // overwrites the placeholder at offset 0.
    const std::string head = Head(kHandBackKind, bytes_);
    failed_ |= std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(head.data(), 1, head.size(), file_) != head.size();
    failed_ |= std::fclose(file_) != 0;
    // file_ is cleared before any throw, so the destructor never closes the file again.
    file_ = nullptr;
    if (failed_) throw InputError(path_ + ": cannot be written (" + std::strerror(errno) + ")");
}

HandedBack ReadHandBack(const std::string& path, const std::function<void(const standin::Cell& cell, const standin::Frame& frame)>& stored) {
    const Mapped file(path);
    Reader reader = Open(file, path, kHandBackKind);
    // One frame is reused for every record, keeping its entries' storage. `stored` must copy what
    // it keeps, since the next record overwrites it.
    standin::Frame frame;
    for (;;) {
        const char kind = static_cast<char>(reader.LE(1));
        if (kind == kEndRecord) break;
        if (kind != kStoredRecord) throw InputError(path + ": damaged: a record of unknown kind");
        const int staff = reader.Int(), measure = reader.Int(), layer = reader.Int();
        reader.Frame(frame);
        stored({staff, measure, layer}, frame);
    }
    HandedBack back;
    back.result = reader.Short();
    back.index = reader.Int();
    back.menuText = reader.Text();
    for (int* value : {&back.counts.progressCalls, &back.counts.framesLoaded, &back.counts.framesRefused, &back.counts.framesStored,
                       &back.counts.framesReleased, &back.counts.massEditsOpened, &back.counts.massEditsClosed,
                       &back.counts.lastEndAbandoned, &back.counts.cancelledAtStaff, &back.counts.cancelledAtMeasure})
        *value = reader.Int();
    if (reader.at != reader.end) throw InputError(path + ": bytes after its end; the hand-back is damaged");
    return back;
}

}  // namespace sim
