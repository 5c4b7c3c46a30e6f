/*
 * Encodes and decodes the two files that carry a run between the two builds. The request holds the
 * run's fields, the score's size, every frame's entry count, and then every frame's header and
 * entries. The result holds one record per frame store followed by an end record. Both files begin
 * with a 16-byte head (kind, kBridgeVersion, total size), which Open checks before anything else
 * is read. MappedBridgeRequest maps the request read-write and points each frame into the mapping,
 * and BridgeResultWriter appends store records and patches the head's size in Finish.
 * ReadBridgeResult passes over the result twice and copies each stored frame either from the
 * request file or from an earlier-store record.
 */
#include "sim/run/bridge_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

#include "sim/common/input_error.h"
#include "sim/input/score_limits.h"

namespace sim {
namespace {

// These four-byte kinds open each file, and Open compares them so that a request is never read as
// a result or the other way round.
constexpr char kRequestKind[] = "QSRQ";
constexpr char kResultKind[] = "QSRS";
// Four bytes of kind, four of version and eight of size.
constexpr size_t kHeadBytes = 16;  // kind, version word, the file's size
constexpr char kStoredRecord = 'S';
// An R record holds the number of the earlier store, the cell, and the frame's entries as that
// store left them; an S record holds only the cell.
constexpr char kEarlierRecord = 'R';  // what an earlier store of a frame left, before a later one
constexpr char kEndRecord = 'E';

// Writes the lowest byte first, so 0x0102 at width 2 becomes the bytes 02 01; any bits above width
// are dropped.
void PutLE(std::string& out, uint64_t value, size_t width) {
    for (size_t k = 0; k < width; ++k) out += static_cast<char>(value >> (8 * k) & 0xFF);
}

// A four-byte length followed by the bytes, so "abc" becomes 03 00 00 00 a b c; Reader::Text reads
// the same shape back.
void PutText(std::string& out, const std::string& text) {
    PutLE(out, text.size(), 4);
    out += text;
}

std::string Head(const char* kind, uint64_t size) {
    std::string head(kind, 4);
    PutLE(head, kBridgeVersion, 4);
    PutLE(head, size, 8);
    return head;
}

// Computed in 64 bits so the product cannot wrap; a frame with 3 entries takes kFrameHeaderBytes +
// 3 × kEntryBytes.
uint64_t FrameBytes(size_t entries) { return standin::kFrameHeaderBytes + uint64_t{entries} * standin::kEntryBytes; }

// A file mapped, unmapped when it goes out of scope.
struct Mapped {
    uint8_t* data = nullptr;
    size_t size = 0;
    Mapped(const std::string& path, bool writable) {
        const int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0) throw InputError(path + ": cannot be opened (" + std::strerror(errno) + ")");
        struct stat status {};
        // An empty file, a failed fstat or a size beyond SIZE_MAX leaves data null and size 0, and
        // Open then refuses the file as cut short.
        if (fstat(fd, &status) == 0 && status.st_size > 0 && static_cast<uint64_t>(status.st_size) <= SIZE_MAX) {
            size = static_cast<size_t>(status.st_size);
            // A writable map is shared, so stores into it reach the file; a read-only one is
            // private.
            void* mapped = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, writable ? MAP_SHARED : MAP_PRIVATE, fd, 0);
            data = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
        }
        // The descriptor can be closed at once because a mapping stays valid after its descriptor
        // is closed.
        close(fd);
        if (data == nullptr) size = 0;
    }
    ~Mapped() {
        if (data != nullptr) munmap(data, size);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
};

// Reads what a mapped file holds, each field checked against its end.
struct Reader {
    const std::string& path;
    uint8_t* at;
    uint8_t* end;

    [[noreturn]] void CutShort() const { throw InputError(path + ": cut short; the bridge's file is incomplete"); }
    // Every field passes through here, and at is advanced only after the check, so nothing is ever
    // read beyond end; the comparison is done in 64 bits, so a huge length from a damaged file is
    // refused rather than wrapping.
    uint8_t* Take(uint64_t bytes) {
        if (static_cast<uint64_t>(end - at) < bytes) CutShort();
        uint8_t* taken = at;
        at += bytes;
        return taken;
    }
    uint64_t LE(size_t width) {
        const uint8_t* p = Take(width);
        uint64_t value = 0;
        for (size_t k = 0; k < width; ++k) value |= static_cast<uint64_t>(p[k]) << (8 * k);
        return value;
    }
    // Reinterprets the low 32 bits as signed, so the bytes FF FF FF FF read as -1.
    int32_t Int() { return static_cast<int32_t>(LE(4)); }
    int16_t Short() { return static_cast<int16_t>(LE(2)); }
    std::string Text() {
        // The length comes from the file itself, and Take refuses it when fewer bytes remain.
        const size_t bytes = LE(4);
        const uint8_t* p = Take(bytes);
        return std::string(reinterpret_cast<const char*>(p), bytes);
    }
};

// Each kind of a request's field, as the request file holds it.
void Put(std::string& out, const std::string& text) { PutText(out, text); }
void Put(std::string& out, int32_t value) { PutLE(out, static_cast<uint32_t>(value), 4); }
void Put(std::string& out, const std::array<bool, standin::kLayers>& flags) {
    for (bool flag : flags) out += flag ? '\1' : '\0';
}
// The field order and widths here must match Take for Selection: 2+2+2+4+2+2+4, or 18 bytes.
void Put(std::string& out, const standin::Selection& r) {
    PutLE(out, r.startRef, 2);
    PutLE(out, static_cast<uint16_t>(r.startStaff), 2);
    PutLE(out, static_cast<uint16_t>(r.startMeasure), 2);
    PutLE(out, static_cast<uint32_t>(r.startPosition), 4);
    PutLE(out, static_cast<uint16_t>(r.endStaff), 2);
    PutLE(out, static_cast<uint16_t>(r.endMeasure), 2);
    PutLE(out, static_cast<uint32_t>(r.endPosition), 4);
}

// CarryFields is given Put when writing and Take when reading, so each Put and Take pair must keep
// one layout.
void Take(Reader& from, std::string& text) { text = from.Text(); }
void Take(Reader& from, int32_t& value) { value = from.Int(); }
void Take(Reader& from, std::array<bool, standin::kLayers>& flags) {
    // Any nonzero byte reads as true.
    for (bool& flag : flags) flag = from.LE(1) != 0;
}
void Take(Reader& from, standin::Selection& r) {
    r.startRef = static_cast<uint16_t>(from.LE(2));
    r.startStaff = from.Short();
    r.startMeasure = from.Short();
    r.startPosition = from.Int();
    r.endStaff = from.Short();
    r.endMeasure = from.Short();
    r.endPosition = from.Int();
}

// The head checked: this kind, this version, this size.
Reader Open(const Mapped& file, const std::string& path, const char* kind) {
    Reader reader{path, file.data, file.data + file.size};
    // The size is tested first, so memcmp never reads past a file shorter than its head.
    if (file.size < kHeadBytes || std::memcmp(file.data, kind, 4) != 0)
        throw InputError(path + ": not a bridge file of quorla-sim's (" + (file.size < kHeadBytes ? "cut short" : "another kind of file") + ")");
    // Skips the kind, which has already been compared.
    reader.Take(4);
    const uint32_t version = static_cast<uint32_t>(reader.LE(4));
    if (version != kBridgeVersion)
        throw InputError(path + ": made by another version of quorla-sim (bridge version " + std::to_string(version) + ", this build reads " +
                         std::to_string(kBridgeVersion) + "); build both from the same source");
    const uint64_t size = reader.LE(8);
    // Matching the head's size against the mapped size catches a file that is truncated or has
    // bytes appended before any record is read.
    if (size != file.size)
        throw InputError(path + ": " + std::to_string(file.size) + " bytes where its head says " + std::to_string(size) +
                         "; the bridge's file is cut short or damaged");
    return reader;
}

// Parts of a file read where they lie, through a window of 256 KB or more: the stored
// frames, which a walk visits in the order the file holds them, cost a read per window
// and no more memory than it.
struct FileWindow {
    const std::string& path;
    int fd;
    std::vector<uint8_t> buffer;
    uint64_t start = 0;
    size_t length = 0;

    // Serves bytes from the buffer when the requested range lies inside what was last read;
    // otherwise it refills starting at offset with at least 256 KiB, so a walk in file order costs
    // one pread per window.
    const uint8_t* At(uint64_t offset, size_t bytes) {
        if (offset < start || offset + bytes > start + length) {
            buffer.resize(std::max<size_t>(bytes, size_t{256} << 10));
            length = 0;
            start = offset;
            // Reads until at least bytes are in hand; any extra bytes, up to the buffer's size,
            // serve later calls.
            while (length < bytes) {
                const ssize_t n = pread(fd, buffer.data() + length, buffer.size() - length, static_cast<off_t>(offset + length));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw InputError(path + ": cannot be read (" + std::strerror(errno) + ")");
                // End of file before the frame is complete means the file is shorter than the
                // computed offsets assume.
                if (n == 0) throw InputError(path + ": cut short; the request file changed under the run");
                length += static_cast<size_t>(n);
            }
        }
        return buffer.data() + (offset - start);
    }
};

static_assert(sizeof(standin::EntryBytes) == standin::kEntryBytes, "entries are copied as one block");

}  // namespace

void WriteBridgeRequest(const std::string& path, const RunRequest& request, const standin::Score& score) {
    // A file of the run's own, read once and removed: written straight, neither replaced
    // atomically nor synced to disk as the user's files are.
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr) throw InputError(path + ": cannot be written (" + std::strerror(errno) + ")");
    // A 1 MiB stdio buffer, so frames written one at a time still reach the system in large
    // pieces.
    std::setvbuf(file, nullptr, _IOFBF, size_t{1} << 20);
    // Failures are collected instead of thrown part-way through, so fclose always runs.
    bool failed = false;
    auto write = [&](const std::string& bytes) { failed |= std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size(); };
    {
        std::string body;
        // MappedBridgeRequest reads these fields back with Take, in the same order.
        CarryFields(request, [&](const auto& field) { Put(body, field); });
        PutLE(body, static_cast<uint32_t>(score.staves), 4);
        PutLE(body, static_cast<uint32_t>(score.measures), 4);
        // Every frame's entry count first, so that the 32-bit build finds each frame without
        // reading the ones before it.
        for (const standin::Frame& frame : score.frames) PutLE(body, frame.entries.size(), 4);
        // The total size is known before any frame is written: with a 100-byte body and two frames
        // of 0 and 2 entries, it is 16 + 100 + 2 × kFrameHeaderBytes + 2 × kEntryBytes.
        uint64_t size = kHeadBytes + body.size();
        for (const standin::Frame& frame : score.frames) size += FrameBytes(frame.entries.size());
        write(Head(kRequestKind, size));
        write(body);
        for (const standin::Frame& frame : score.frames)
            failed |= std::fwrite(frame.header.data(), 1, frame.header.size(), file) != frame.header.size() ||
                      (!frame.entries.empty() &&  // an empty vector's data may be null, which fwrite may not be given
                       std::fwrite(frame.entries.data(), standin::kEntryBytes, frame.entries.size(), file) != frame.entries.size());
    }
    failed |= std::fclose(file) != 0;
    if (failed) throw InputError(path + ": cannot be written (" + std::strerror(errno) + ")");
}

MappedBridgeRequest::MappedBridgeRequest(const std::string& path) {
    // The file is mapped writable and shared, so anything stored through the frame pointers below
    // changes the request file itself.
    Mapped file(path, true);
    Reader reader = Open(file, path, kRequestKind);
    CarryFields(request, [&](auto& field) { Take(reader, field); });
    staves = reader.Int();
    measures = reader.Int();
    // The product is taken in 64 bits and bounded by kMostCellsRead, so damaged counts cannot size
    // frames without limit.
    if (staves < 1 || measures < 1 || static_cast<int64_t>(staves) * measures > kMostCellsRead)
        throw InputError(path + ": a score of " + std::to_string(staves) + " staves by " + std::to_string(measures) + " measures; the request file is damaged");
    // One frame for each staff, measure and layer; 2 staves by 3 measures gives 6 × kLayers
    // frames.
    frames.resize(static_cast<size_t>(staves) * static_cast<size_t>(measures) * standin::kLayers);
    // The entry counts form one array of 4-byte values ahead of the frames.
    const uint8_t* counts = reader.Take(uint64_t{4} * frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        const size_t count = standin::ReadLE(counts + 4 * k, 4);
        // count is compared against the remaining bytes divided by kEntryBytes, so count ×
        // kEntryBytes below cannot overflow.
        if (count > static_cast<size_t>(reader.end - reader.at) / standin::kEntryBytes) reader.CutShort();
        // The header and entries point into the mapping; nothing is copied.
        frames[k].header = reader.Take(standin::kFrameHeaderBytes);
        frames[k].entries = reader.Take(count * standin::kEntryBytes);
        frames[k].count = count;
    }
    // Bytes left over after the last frame mean the counts and the file disagree.
    if (reader.at != reader.end) throw InputError(path + ": bytes after the score; the request file is damaged");
    // Swapping moves the mapping into this object and leaves file's data null, so Mapped's
    // destructor does not unmap it.
    std::swap(data_, file.data);  // kept mapped: the editor serves and stores the frames there
    std::swap(size_, file.size);
}

MappedBridgeRequest::~MappedBridgeRequest() {
    if (data_ != nullptr) munmap(data_, size_);
}

BridgeResultWriter::BridgeResultWriter(const std::string& path, size_t frames)
    : path_(path), file_(std::fopen(path.c_str(), "wbe")), lastStore_(frames, -1) {
    if (file_ == nullptr) throw InputError(path + ": cannot be written (" + std::strerror(errno) + ")");
    // Large writes: every system call is dear under qemu-i386.
    std::setvbuf(file_, nullptr, _IOFBF, size_t{1} << 20);
    const std::string head = Head(kResultKind, 0);  // its size once the file is whole
    // The head goes through Put, so bytes_ counts its 16 bytes and the final size covers the whole
    // file.
    Put(head.data(), head.size());
}

BridgeResultWriter::~BridgeResultWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

void BridgeResultWriter::Put(const void* bytes, size_t size) {
    // bytes_ grows even when fwrite fails; failed_ carries that failure through to Finish.
    failed_ |= std::fwrite(bytes, 1, size, file_) != size;
    bytes_ += size;
}

// When a frame that was already stored is stored again, an R record first saves the entries in now
// under the earlier store's number; an S record then names the new store. For example, a frame
// stored as store 0 and stored again later writes R, 0, the cell and the entries, then S and the
// cell, and lastStore_ takes the new number.
void BridgeResultWriter::Storing(const standin::Cell& cell, size_t frame, const standin::FrameRecords& now) {
    // kind, [the earlier store's number,] the cell
    uint8_t record[17];
    auto putCell = [&](uint8_t* at) {
        const auto& [staff, measure, layer] = cell;
        standin::WriteLE(at, 4, static_cast<uint32_t>(staff));
        standin::WriteLE(at + 4, 4, static_cast<uint32_t>(measure));
        standin::WriteLE(at + 8, 4, static_cast<uint32_t>(layer));
    };
    if (lastStore_[frame] >= 0) {
        record[0] = kEarlierRecord;
        standin::WriteLE(record + 1, 4, static_cast<uint32_t>(lastStore_[frame]));
        putCell(record + 5);
        // One kind byte, four bytes of store number and twelve bytes of cell.
        Put(record, 17);
        Put(now.entries, now.count * standin::kEntryBytes);
    }
    // stores_ numbers the S records from 0 in file order, and ReadBridgeResult counts them the
    // same way to match each R record to its store.
    lastStore_[frame] = stores_++;
    record[0] = kStoredRecord;
    putCell(record + 1);
    Put(record, 13);
}

// The end record holds the kind, a 2-byte result, a 4-byte index, the menu text and ten 4-byte
// counts, which ReadBridgeResult reads back in this order.
void BridgeResultWriter::Finish(int16_t result, int index, const std::string& menuText, const standin::EditorCounts& counts) {
    std::string record(1, kEndRecord);
    PutLE(record, static_cast<uint16_t>(result), 2);
    PutLE(record, static_cast<uint32_t>(index), 4);
    PutText(record, menuText);
    for (int value : {counts.progressCalls, counts.framesLoaded, counts.framesRefused, counts.framesStored, counts.framesReleased,
                      counts.massEditsOpened, counts.massEditsClosed, counts.lastEndAbandoned, counts.cancelledAtStaff,
                      counts.cancelledAtMeasure})
        PutLE(record, static_cast<uint32_t>(value), 4);
    Put(record.data(), record.size());
    // bytes_ now includes the end record, so the head states the whole file's size, which Open
    // compares with the mapped size.
    const std::string head = Head(kResultKind, bytes_);
    // The new head has the same 16 bytes as the placeholder, so it overwrites it in place.
    failed_ |= std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(head.data(), 1, head.size(), file_) != head.size();
    failed_ |= std::fclose(file_) != 0;
    // file_ is cleared so that the destructor does not close it a second time.
    file_ = nullptr;
    if (failed_) throw InputError(path_ + ": cannot be written (" + std::strerror(errno) + ")");
}

BridgeResult ReadBridgeResult(const std::string& resultPath, const std::string& requestPath, const standin::Score& score,
                        const std::function<void(const standin::Cell& cell, const standin::Frame& frame)>& stored) {
    const Mapped file(resultPath, false);
    Reader reader = Open(file, resultPath, kResultKind);
    auto damaged = [&](const char* what) { return InputError(resultPath + ": " + what + "; the result file is damaged"); };
    auto cellAt = [&](Reader& from) {
        const int staff = from.Int(), measure = from.Int(), layer = from.Int();
        // Every cell is checked against the score before it is used as an index into the frames.
        if (!score.Contains(staff, measure, layer)) throw damaged("a frame outside the score");
        return standin::Cell{staff, measure, layer};
    };
    // An R record does not carry its entry count; the count is the one the score gives that frame.
    auto entriesOf = [&](const standin::Cell& cell) { return score.At(std::get<0>(cell), std::get<1>(cell), std::get<2>(cell)).entries.size(); };

    // Once through for the end and for what earlier stores left where a frame was stored
    // again (few or none); the stores themselves are read on the second way through.
    struct Earlier {
        standin::Cell cell;
        const uint8_t* entries;
    };
    std::map<uint32_t, Earlier> earlier;
    uint8_t* const records = reader.at;
    uint32_t stores = 0;
    for (;;) {
        const char kind = static_cast<char>(reader.LE(1));
        if (kind == kEndRecord) break;
        if (kind == kStoredRecord) {
            cellAt(reader);
            // stores counts the S records seen so far, so an R record can name only a store that
            // has already been made.
            ++stores;
        } else if (kind == kEarlierRecord) {
            const uint32_t number = static_cast<uint32_t>(reader.LE(4));
            const standin::Cell cell = cellAt(reader);
            const uint8_t* entries = reader.Take(entriesOf(cell) * standin::kEntryBytes);
            // insert fails on a repeated number, so two R records for one store are refused.
            if (number >= stores || !earlier.insert({number, {cell, entries}}).second) throw damaged("an earlier store that was not made");
        } else {
            throw damaged("a record of unknown kind");
        }
    }
    BridgeResult back;
    // The end record's fields, in the order Finish wrote them.
    back.result = reader.Short();
    back.index = reader.Int();
    back.menuText = reader.Text();
    for (int* value : {&back.counts.progressCalls, &back.counts.framesLoaded, &back.counts.framesRefused, &back.counts.framesStored,
                       &back.counts.framesReleased, &back.counts.massEditsOpened, &back.counts.massEditsClosed,
                       &back.counts.lastEndAbandoned, &back.counts.cancelledAtStaff, &back.counts.cancelledAtMeasure})
        *value = reader.Int();
    if (reader.at != reader.end) throw InputError(resultPath + ": bytes after its end; the result file is damaged");

    // Where each frame lies in the request file: its frames fill the file's end, in this order.
    std::vector<uint64_t> offsets(score.frames.size());
    uint64_t framesBytes = 0;
    for (size_t k = 0; k < score.frames.size(); ++k) {
        offsets[k] = framesBytes;
        framesBytes += FrameBytes(score.frames[k].entries.size());
    }
    const int fd = open(requestPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError(requestPath + ": cannot be opened (" + std::strerror(errno) + ")");
    struct Closing {
        int fd;
        ~Closing() { close(fd); }
    } closing{fd};
    struct stat status {};
    // The file must hold at least its head and every frame the score expects.
    if (fstat(fd, &status) != 0 || static_cast<uint64_t>(status.st_size) < kHeadBytes + framesBytes)
        throw InputError(requestPath + ": cut short; the request file changed under the run");
    const uint64_t framesAt = static_cast<uint64_t>(status.st_size) - framesBytes;
    FileWindow window{requestPath, fd, {}};
    standin::Frame frame;
    Reader again{resultPath, records, reader.end};
    // The second pass skips R records and yields one frame per S record, so it stops after the
    // last store without reading the end record again.
    for (uint32_t number = 0; number < stores;) {
        const char kind = static_cast<char>(again.LE(1));
        if (kind == kEarlierRecord) {
            again.LE(4);
            again.Take(entriesOf(cellAt(again)) * standin::kEntryBytes);
            continue;
        }
        const standin::Cell cell = cellAt(again);
        const auto& [staff, measure, layer] = cell;
        const size_t index = standin::FrameIndex(score, staff, measure, layer);
        const standin::Frame& kept = score.frames[index];
        frame.header = kept.header;  // lent to be read: the editor never takes it back
        frame.entries.resize(kept.entries.size());
        const uint8_t* entries = nullptr;
        // A store that was later overwritten was saved by an R record; otherwise the frame's final
        // entries lie in the request file, where the shared mapping wrote them.
        if (const auto found = earlier.find(number); found != earlier.end()) {
            // The saved entries must belong to the cell this store names.
            if (found->second.cell != cell) throw damaged("an earlier store of another frame");
            entries = found->second.entries;
        } else {
            // Skips the frame's header, which comes from the score instead.
            entries = window.At(framesAt + offsets[index], FrameBytes(kept.entries.size())) + standin::kFrameHeaderBytes;
        }
        // Guarded because an empty vector's data may be null.
        if (!frame.entries.empty()) std::memcpy(frame.entries.data()->data(), entries, frame.entries.size() * standin::kEntryBytes);
        // frame is reused for every store, so what it holds is valid only during this call.
        stored(cell, frame);
        ++number;
    }
    return back;
}

}  // namespace sim
