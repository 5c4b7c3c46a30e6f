/*
 * Loads a 32-bit PE DLL from a file into anonymous memory and runs it in this process. LoadImage
 * reads the whole file and calls Map. Map checks the headers, refuses unsupported features, copies
 * headers and sections, relocates when the base moved, binds imports to the two KERNEL32 functions
 * defined here, and only then applies each section's protection. Every failed check throws
 * Refusal, which LoadImage turns into the caller's error text before unloading the partial image.
 * After mapping, the entry point is called through the call gate for attach, and UnloadImage calls
 * it for detach before unmapping. GatedEntryPoint resolves exports into the shared gEntryTargets
 * table, which unloading clears, and returns typed trampolines that call through the gate.
 */
#include "editor/pe/pe_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <type_traits>

#include "editor/exported_services.h"
#include "editor/pe/call_gate.h"
#include "editor/record_layout.h"
#include "editor/standin_editor.h"
#include "extension/entry_points.h"

namespace standin::pe {

// Where and how an image sits once mapped: base and size are what UnloadImage hands to munmap, and
// attached decides whether a detach call is made.
struct Image {
    uint8_t* base = nullptr;
    uint32_t size = 0;
    // The optional header's ImageBase; the relocation delta is the mapped base minus this, taken
    // modulo 2^32.
    uint32_t preferredBase = 0;
    uint32_t entryPoint = 0;  // RVA, 0 for none
    uint32_t exportRva = 0, exportSize = 0;
    // Set only after the entry point accepted attach, so a refused image or one without an entry
    // point is never sent detach.
    bool attached = false;
};

namespace {

// Byte offsets of the headers' fields that the loader reads.
constexpr uint32_t kNewHeaderField = 0x3C;
constexpr uint32_t kCoffBytes = 20, kMachineI386 = 0x014C, kMachineX8664 = 0x8664;
constexpr uint16_t kMagicPe32 = 0x010B, kMagicPe32Plus = 0x020B;
// Offsets counted from the start of the PE32 optional header; Map reads them only after the magic
// proved the header is PE32.
constexpr uint32_t kOptEntryPoint = 16, kOptImageBase = 28, kOptSectionAlignment = 32, kOptSizeOfImage = 56,
                   kOptSizeOfHeaders = 60, kOptDirectoryCount = 92, kOptDirectories = 96;
constexpr uint32_t kSectionHeaderBytes = 40;
// The section characteristic bits that Protection turns into mmap protection flags.
constexpr uint32_t kScnExecute = 0x20000000, kScnRead = 0x40000000, kScnWrite = 0x80000000;
// Indices into the optional header's data-directory array, as the PE format numbers them.
enum Directory : uint32_t { kExports = 0, kImports = 1, kRelocations = 5, kTls = 9, kDelayImports = 13, kClr = 14 };
// The reason argument passed to the entry point, as a DLL entry point expects it.
constexpr uint32_t kDllProcessAttach = 1, kDllProcessDetach = 0;
constexpr uintptr_t kEditorModule = 0x00E0D170;  // stands for the editor's executable module

// Thrown by every check in the loader; LoadImage and RawExport catch it, so it never leaves this
// file.
struct Refusal {
    std::string what;
};

// Little-endian reads, so header fields come out the same whatever the host byte order.
uint32_t U32(const uint8_t* p) { return ReadLE(p, 4); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(ReadLE(p, 2)); }

// The file's bytes, each read checked against the file's end.
struct File {
    std::string bytes;
    const uint8_t* At(uint32_t offset, uint32_t count, const char* what) const {
        // Widened to 64 bits so an offset near 4 GiB plus a count cannot wrap and pass: offset
        // 0xFFFFFFF0 with count 0x20 sums to 0x100000010, which is refused.
        if (static_cast<uint64_t>(offset) + count > bytes.size())
            throw Refusal{std::string("truncated: ") + what + " lies beyond the end of the file (" +
                          std::to_string(bytes.size()) + " bytes)"};
        return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    }
};

// A range of the mapped image, checked against its size.
uint8_t* InImage(const Image& image, uint32_t rva, uint32_t count, const char* what) {
    // The same 64-bit sum as File::At; a zero count at rva == size passes, and one byte past the
    // end does not.
    if (static_cast<uint64_t>(rva) + count > image.size)
        throw Refusal{std::string(what) + " lies outside the image"};
    return image.base + rva;
}

std::string StringInImage(const Image& image, uint32_t rva, const char* what) {
    const uint8_t* start = InImage(image, rva, 1, what);
    // The search is bounded by the rest of the image, so a name without its terminator is refused
    // instead of read past the mapping.
    const auto* end = static_cast<const uint8_t*>(std::memchr(start, 0, image.size - rva));
    if (end == nullptr) throw Refusal{std::string(what) + " runs past the image"};
    return std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start));
}

// Used only for library names; function names in BindImports must match exactly.
bool SameIgnoringCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k]))) return false;
    return true;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The editor's KERNEL32, as far as a plug-in may use it. The DLL keeps only 4-byte stack
// alignment, so these, like every service it calls, realign on entry.
extern "C" __attribute__((stdcall, force_align_arg_pointer)) void* StandinGetModuleHandleA(const char* name) {
    // Counts every call whatever the name; only a null name, meaning the calling module itself,
    // gets a handle.
    ++Kernel32Calls().moduleHandleCalls;
    return name == nullptr ? reinterpret_cast<void*>(kEditorModule) : nullptr;
}

extern "C" __attribute__((stdcall, force_align_arg_pointer)) void* StandinGetProcAddress(void* module, const char* name) {
    Kernel32Calls().lookups.emplace_back(name != nullptr ? name : "(null)");
    // Answers only for the handle StandinGetModuleHandleA gives out and only for names ExportsNow
    // accepts; anything else gets null, as GetProcAddress returns for an unknown symbol.
    if (module != reinterpret_cast<void*>(kEditorModule) || !ExportsNow(name)) return nullptr;
    return reinterpret_cast<void*>(ServiceNamed(ExportedServices(), name));
}

// Each relocation block is an 8-byte header (page RVA, then block size including the header),
// followed by 2-byte entries. An entry's top 4 bits are its type and its low 12 bits are an offset
// within the page. For example, entry 0x3010 in the block for page 0x1000 adds delta to the 32-bit
// word at RVA 0x1010.
void ApplyRelocations(const Image& image, uint32_t rva, uint32_t size, uint32_t delta) {
    uint32_t at = 0;
    while (at + 8 <= size) {
        const uint8_t* block = InImage(image, rva + at, 8, "a relocation block");
        const uint32_t page = U32(block), blockSize = U32(block + 4);
        // A block size below 8 would never advance at and would loop forever. A block reaching
        // past the directory would read whatever follows it.
        if (blockSize < 8 || at + blockSize > size) throw Refusal{"a relocation block of " + std::to_string(blockSize) + " bytes"};
        // An odd block size leaves its last byte unread rather than reading half an entry.
        for (uint32_t k = 8; k + 2 <= blockSize; k += 2) {
            const uint16_t entry = U16(InImage(image, rva + at + k, 2, "a relocation"));
            const uint32_t type = entry >> 12, offset = entry & 0x0FFFu;
            if (type == 0) continue;  // padding
            if (type != 3) throw Refusal{"a base relocation of type " + std::to_string(type) + " (only HIGHLOW is served)"};
            uint8_t* target = InImage(image, page + offset, 4, "a relocated word");
            // The addition wraps modulo 2^32, which carries a negative delta (image mapped below
            // its preferred base) correctly.
            WriteLE(target, 4, U32(target) + delta);
        }
        at += blockSize;
    }
}

// Walks 20-byte import descriptors until the all-zero one or the directory's end. For each
// imported name, it writes the address of the function served here into the import address table.
void BindImports(const Image& image, uint32_t rva, uint32_t size) {
    for (uint32_t at = 0; at + 20 <= size; at += 20) {
        const uint8_t* descriptor = InImage(image, rva + at, 20, "an import descriptor");
        const uint32_t lookup = U32(descriptor), nameRva = U32(descriptor + 12), addresses = U32(descriptor + 16);
        // Only the three fields read here are tested for the null descriptor that ends the table.
        if (lookup == 0 && nameRva == 0 && addresses == 0) return;
        const std::string library = StringInImage(image, nameRva, "an imported library's name");
        for (uint32_t k = 0;; k += 4) {
            // The lookup table is read when present; otherwise the address table is read, which
            // holds the same hint/name RVAs before binding. Either way, only the address table is
            // written.
            const uint32_t thunk = U32(InImage(image, (lookup != 0 ? lookup : addresses) + k, 4, "an import thunk"));
            if (thunk == 0) break;
            // A set high bit means import by ordinal, which has no name to match.
            if ((thunk & 0x80000000u) != 0)
                throw Refusal{"imports " + library + " ordinal " + std::to_string(thunk & 0xFFFF) +
                              "; the editor serves only KERNEL32.dll's GetModuleHandleA and GetProcAddress, by name"};
            // A hint/name entry starts with a 2-byte hint, skipped here; matching is by name
            // alone.
            const std::string function = StringInImage(image, thunk + 2, "an imported function's name");
            void* served = nullptr;
            if (SameIgnoringCase(library, "KERNEL32.dll") && function == "GetModuleHandleA")
                served = reinterpret_cast<void*>(&StandinGetModuleHandleA);
            if (SameIgnoringCase(library, "KERNEL32.dll") && function == "GetProcAddress")
                served = reinterpret_cast<void*>(&StandinGetProcAddress);
            if (served == nullptr)
                throw Refusal{"imports " + library + "!" + function +
                              "; the editor serves only KERNEL32.dll's GetModuleHandleA and GetProcAddress"};
            // Each slot is 4 bytes wide, as in any PE32 import address table.
            WriteLE(InImage(image, addresses + k, 4, "an import address"), 4,
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(served)));
        }
    }
}

// Translates the three bits one for one. For example, 0x60000000 (execute and read) gives
// PROT_READ | PROT_EXEC, and a section with none of them gets PROT_NONE.
int Protection(uint32_t characteristics) {
    return ((characteristics & kScnRead) != 0 ? PROT_READ : 0) | ((characteristics & kScnWrite) != 0 ? PROT_WRITE : 0) |
           ((characteristics & kScnExecute) != 0 ? PROT_EXEC : 0);
}

// Every check that can refuse the load runs before memory is reserved. Sections are copied into a
// read-write mapping, and protections are narrowed only at the end, because relocation and binding
// write into sections that may end up read-only or executable.
void Map(Image& image, const File& file) {
    const uint32_t peAt = U32(file.At(kNewHeaderField, 4, "the offset of the PE header"));
    if (std::memcmp(file.At(peAt, 4, "the PE signature"), "PE\0\0", 4) != 0) throw Refusal{"no PE signature"};
    const uint8_t* coff = file.At(peAt + 4, kCoffBytes, "the COFF header");
    const uint32_t machine = U16(coff);
    if (machine != kMachineI386)
        throw Refusal{"machine " + Hex(machine) + (machine == kMachineX8664 ? " (x86-64)" : "") + ", not i386 (0x14C)"};
    const uint32_t sections = U16(coff + 2), optionalBytes = U16(coff + 16);
    const uint8_t* optional = file.At(peAt + 4 + kCoffBytes, optionalBytes, "the optional header");
    // Checked before any field past the magic is read, so a short optional header cannot make the
    // reads below run past it.
    if (optionalBytes < kOptDirectories || U16(optional) != kMagicPe32)
        throw Refusal{U16(optional) == kMagicPe32Plus ? "a PE32+ (64-bit) image" : "no PE32 optional header"};
    const uint32_t directories = U32(optional + kOptDirectoryCount);
    // An index the header does not declare, or has no room for, reads as (0, 0), so an absent
    // directory counts as unused rather than refusing the load.
    auto directory = [&](uint32_t index, uint32_t& rva, uint32_t& size) {
        rva = size = 0;
        if (index >= directories || kOptDirectories + 8 * (index + 1) > optionalBytes) return;
        rva = U32(optional + kOptDirectories + 8 * index);
        size = U32(optional + kOptDirectories + 8 * index + 4);
    };
    uint32_t rva = 0, size = 0;
    directory(kTls, rva, size);
    if (size != 0) throw Refusal{"a TLS directory (thread-local data and callbacks the editor does not run)"};
    directory(kDelayImports, rva, size);
    if (size != 0) throw Refusal{"delay-load imports"};
    directory(kClr, rva, size);
    if (size != 0) throw Refusal{"a managed (.NET) image"};

    image.preferredBase = U32(optional + kOptImageBase);
    image.size = U32(optional + kOptSizeOfImage);
    image.entryPoint = U32(optional + kOptEntryPoint);
    const uint32_t headerBytes = U32(optional + kOptSizeOfHeaders);
    const long page = sysconf(_SC_PAGESIZE);
    // mprotect works on whole pages, so a smaller alignment would let neighbouring sections share
    // a page with different protections. With 4096-byte pages, 0x1000 passes and 0x200 is refused.
    if (U32(optional + kOptSectionAlignment) % static_cast<uint32_t>(page) != 0)
        throw Refusal{"sections aligned to " + std::to_string(U32(optional + kOptSectionAlignment)) + " bytes, below a page"};
    // headerBytes is copied to the base, so it must fit inside the image.
    if (image.size == 0 || headerBytes > image.size) throw Refusal{"an image size of " + std::to_string(image.size)};

    void* wanted = reinterpret_cast<void*>(static_cast<uintptr_t>(image.preferredBase));
    void* at = MAP_FAILED;
    // MAP_FIXED_NOREPLACE asks for exactly the preferred base without displacing an existing
    // mapping.
    if (!NextLoadOptions().avoidPreferredBase)
        at = mmap(wanted, image.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may place
    // the mapping elsewhere. That mapping is dropped, and the next mmap picks an address freely.
    if (at != MAP_FAILED && at != wanted) {
        munmap(at, image.size);
        at = MAP_FAILED;
    }
    if (at == MAP_FAILED) at = mmap(nullptr, image.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw Refusal{"no room for an image of " + std::to_string(image.size) + " bytes"};
    image.base = static_cast<uint8_t*>(at);

    // Reading the headers through File::At checks the file really holds that many bytes. The
    // anonymous mapping starts zeroed, so section space not copied stays zero.
    std::memcpy(image.base, file.At(0, headerBytes, "the headers"), headerBytes);
    // The section table follows the optional header at the size the COFF header declares, not at a
    // fixed offset.
    const uint32_t sectionTable = peAt + 4 + kCoffBytes + optionalBytes;
    struct Placed {
        uint32_t rva, bytes, characteristics;
    };
    std::vector<Placed> placed;
    for (uint32_t s = 0; s < sections; ++s) {
        const uint8_t* header = file.At(sectionTable + s * kSectionHeaderBytes, kSectionHeaderBytes, "a section header");
        const uint32_t virtualSize = U32(header + 8), virtualAddress = U32(header + 12), rawSize = U32(header + 16),
                       rawAt = U32(header + 20), characteristics = U32(header + 36);
        // A VirtualSize of 0 falls back to the raw size. Virtual 0x1800 with raw 0x2000 copies
        // 0x1800 bytes; virtual 0x3000 with raw 0x1000 copies 0x1000 and leaves the rest zero.
        const uint32_t spans = virtualSize != 0 ? virtualSize : rawSize;
        // Called only for its check: a section reaching past SizeOfImage refuses the load.
        InImage(image, virtualAddress, spans, "a section");
        const uint32_t copied = rawSize < spans ? rawSize : spans;
        if (copied != 0) std::memcpy(image.base + virtualAddress, file.At(rawAt, copied, "a section's data"), copied);
        // Kept so protections can be applied after relocations and imports have been written.
        placed.push_back({virtualAddress, spans, characteristics});
    }

    // 32-bit arithmetic: base 0x00500000 with preferred 0x10000000 gives 0xF0500000, which the
    // relocation addition wraps back.
    const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.base)) - image.preferredBase;
    directory(kRelocations, rva, size);
    if (delta != 0) {
        // Without relocations the image could run only at its preferred base.
        if (size == 0) throw Refusal{"no base relocations, and its preferred base " + Hex(image.preferredBase) + " is taken"};
        ApplyRelocations(image, rva, size, delta);
    }
    directory(kImports, rva, size);
    if (size != 0) BindImports(image, rva, size);
    // Kept on the image for RawExport; a missing export directory leaves both fields 0, which
    // RawExport reads as no exports.
    directory(kExports, image.exportRva, image.exportSize);

    const auto pageBytes = static_cast<uint32_t>(page);
    // Lengths are rounded up to whole pages: 0x400 header bytes with 4096-byte pages protect 4096
    // bytes.
    mprotect(image.base, (headerBytes + pageBytes - 1) / pageBytes * pageBytes, PROT_READ);
    for (const Placed& section : placed)
        mprotect(image.base + section.rva, (section.bytes + pageBytes - 1) / pageBytes * pageBytes,
                 Protection(section.characteristics));
}

// A name's index in the name-pointer table selects an entry of the ordinal table, and that ordinal
// indexes the function table. An RVA inside the export directory itself is a forwarder string, not
// code, so it yields null. An unknown name, an out-of-range ordinal and any pointer outside the
// image also yield null.
uint8_t* RawExport(const Image& image, const char* name) try {
    // 40 bytes is the export directory's fixed part; a smaller or absent directory exports
    // nothing.
    if (image.exportSize < 40) return nullptr;
    const uint8_t* directory = InImage(image, image.exportRva, 40, "the export directory");
    const uint32_t functions = U32(directory + 20), names = U32(directory + 24), functionTable = U32(directory + 28),
                   nameTable = U32(directory + 32), ordinalTable = U32(directory + 36);
    for (uint32_t k = 0; k < names; ++k) {
        const uint32_t nameRva = U32(InImage(image, nameTable + 4 * k, 4, "an export name"));
        // Linear search in table order; the first matching name wins.
        if (StringInImage(image, nameRva, "an export name") != name) continue;
        const uint32_t ordinal = U16(InImage(image, ordinalTable + 2 * k, 2, "an export ordinal"));
        if (ordinal >= functions) return nullptr;
        const uint32_t rva = U32(InImage(image, functionTable + 4 * ordinal, 4, "an export address"));
        const bool forwarded = rva >= image.exportRva && rva < image.exportRva + image.exportSize;
        return forwarded ? nullptr : InImage(image, rva, 1, "an exported function");
    }
    return nullptr;
} catch (const Refusal&) {
    return nullptr;  // an export table that points outside the image finds nothing
}

// The six entry points, each called through the gate by a function of its own type.
enum EntrySlot {
// One enumerator per entry point, in the order REGIONFLAGS_ENTRY_POINTS lists them; kEntrySlots
// counts them and sizes the tables below.
#define STANDIN_ENTRY_SLOT(Name, field, Result, Parameters) k##Name##Entry,
    REGIONFLAGS_ENTRY_POINTS(STANDIN_ENTRY_SLOT)
#undef STANDIN_ENTRY_SLOT
    kEntrySlots
};
// Filled by GatedEntryPoint and read by each Gated::Call at call time; UnloadImage sets every slot
// back to null.
const void* gEntryTargets[kEntrySlots];

// Pointers pass by address and everything else by conversion; either way only the low 32 bits make
// the slot.
template <typename Value>
uint32_t Slot(Value value) {
    if constexpr (std::is_pointer_v<Value>) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    else return static_cast<uint32_t>(value);
}

// The label GatedCall gets for each slot; it spells the same export name GatedEntryPoint matches.
constexpr const char* kEntryNames[kEntrySlots] = {
#define STANDIN_ENTRY_NAME(Name, field, Result, Parameters) "QuorlaExtension" #Name,
    REGIONFLAGS_ENTRY_POINTS(STANDIN_ENTRY_NAME)
#undef STANDIN_ENTRY_NAME
};

template <int Entry, typename Function>
struct Gated;

// Specialized on the entry point's function type, so Call has exactly that signature and its
// address can be handed out as the entry point.
template <int Entry, typename Result, typename... Args>
struct Gated<Entry, Result(Args...)> {
    static Result Call(Args... args) {
        // The extra zero keeps the array non-empty for an entry point without parameters, since a
        // zero-length array is not valid C++. The count passed to GatedCall excludes it.
        const uint32_t slots[sizeof...(Args) + 1] = {Slot(args)..., 0};
        const uint32_t eax =
            GatedCall(gEntryTargets[Entry], slots, sizeof...(Args), Convention::kCdecl, kEntryNames[Entry]);
        // The gate returns EAX, where cdecl leaves integer and pointer results; a void entry point
        // ignores it.
        if constexpr (!std::is_void_v<Result>) return static_cast<Result>(eax);
    }
};

}  // namespace

// A function-local static, so options persist from one load to the next until changed.
LoadOptions& NextLoadOptions() {
    static LoadOptions options;
    return options;
}

// Reset by LoadImage just before the entry point runs, so it holds only what the current image
// asked.
KernelCalls& Kernel32Calls() {
    static KernelCalls calls;
    return calls;
}

Image* LoadImage(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return nullptr;
    }
    File file{std::string(std::istreambuf_iterator<char>(in), {})};
    auto* image = new Image;
    try {
        // Checked before Map so that a non-Windows file is named as such instead of failing on a
        // header offset it does not have.
        if (file.bytes.size() < 2 || file.bytes.compare(0, 2, "MZ") != 0) throw Refusal{"not a Windows image (no MZ header)"};
        Map(*image, file);
    } catch (const Refusal& refusal) {
        error = path + ": " + refusal.what;
        // attached is still false here, so UnloadImage makes no detach call. base is null when the
        // failure came before mmap, and then nothing is unmapped.
        UnloadImage(image);
        return nullptr;
    }
    Kernel32Calls() = KernelCalls{};
    if (image->entryPoint != 0) {
        // The mapped base goes first, as a DLL's module handle; the third argument is 0.
        const uint32_t args[] = {Slot(image->base), kDllProcessAttach, 0};
        const uint32_t attached =
            GatedCall(image->base + image->entryPoint, args, 3, Convention::kStdcall, "the DLL's entry point (attach)");
        // An entry point answering 0 refuses the load; attached stays false, so unloading sends no
        // detach.
        if (attached == 0) {
            error = path + ": its entry point answered 0 to the attach notification";
            UnloadImage(image);
            return nullptr;
        }
        image->attached = true;
    }
    return image;
}

// Accepts null and partly loaded images. Detach runs before munmap because the entry point lives
// inside the mapping.
void UnloadImage(Image* image) {
    if (image == nullptr) return;
    if (image->attached) {
        const uint32_t args[] = {Slot(image->base), kDllProcessDetach, 0};
        GatedCall(image->base + image->entryPoint, args, 3, Convention::kStdcall, "the DLL's entry point (detach)");
    }
    if (image->base != nullptr) munmap(image->base, image->size);
    // Every trampoline handed out by GatedEntryPoint loses its target here.
    for (const void*& target : gEntryTargets) target = nullptr;
    delete image;
}

// Comparing this with PreferredBase tells whether relocations were applied.
uint32_t MappedBase(const Image& image) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.base)); }
uint32_t PreferredBase(const Image& image) { return image.preferredBase; }

// Matches the name against each entry point in turn. On a match it stores the raw export in that
// slot and returns the slot's typed trampoline instead, so every call passes the gate. Asking
// again for the same name overwrites the slot.
void* GatedEntryPoint(Image& image, const char* name) {
#define STANDIN_GATED_ENTRY(Name, field, Result, Parameters)                                                      \
    if (std::strcmp(name, "QuorlaExtension" #Name) == 0) {                                                       \
        gEntryTargets[k##Name##Entry] = RawExport(image, name);                                                   \
        if (gEntryTargets[k##Name##Entry] == nullptr) return nullptr;                                            \
        return reinterpret_cast<void*>(&Gated<k##Name##Entry, QuorlaExtension##Name##Function>::Call);           \
    }
    REGIONFLAGS_ENTRY_POINTS(STANDIN_GATED_ENTRY)
#undef STANDIN_GATED_ENTRY
    return nullptr;
}

}  // namespace standin::pe
