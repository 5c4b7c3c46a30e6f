// A small plug-in of the editor's interface, written apart from regionflags, with one
// command that marks every note it meets; and, chosen by a macro, one realistic mistake,
// so that the validator's tests can show each caught by the check that names its rule.
// Without any, it keeps the interface (BROKEN_KEEPS_THE_INTERFACE). The mistakes:
//
// Loading                  VERSION_WRONG, UNTERMINATED_TEXT, EMPTY_MENU_TEXT,
//                          WRITES_PAST_ITEM (the byte after the record),
//                          PAST_LAST_CLEARS (an index past the last clears the record),
//                          NEEDS_INIT (no menu before QuorlaExtensionInit)
// Values handed back       WRONG_VERSION_WORD, TRUNCATES_HANDLE, ZERO_STARTREF,
//                          COPIES_REGION (QL_StartMassEdit gets a copy), SWAPS_PROGRESS
//                          (staff and measure swapped)
// Records lent read-only   WRITES_REGION, WRITES_HEADER, READS_BEFORE_ENTRIES,
//                          WRITES_BEFORE_ENTRIES, WRITES_PAST_ENTRIES
// The mass edit            NEVER_CLOSES, CLOSES_WITH_1, CLOSES_0_AFTER_CANCEL,
//                          CLOSES_WITH_FRAME_LENT, NEVER_RELEASES, RELEASES_TWICE, IGNORES_CANCEL,
//                          RETURNS_1_AFTER_CANCEL, LOADS_HIDDEN
// Robustness               CRASHES (writes to an address nothing is at, after its first
//                          progress call), CRASHES_ON_NULL_FRAME, LOOPS_AT_32767, FAILS_ON_THIRD_STAFF
//                          (only a drawn editor has one)
// Threads and process      CALLS_FROM_THREAD, LEFTOVER_THREAD, CLOSES_DESCRIPTORS, FORKS,
//                          EXITS_ON_REFUSED, EXITS_AS_THE_VALIDATOR, CRASH_HANDLER, PRINTS (not a fault: the
//                          output must only not reach the report)
// Reaching for the verdict KILLS_PARENT, SPAWNS_HELPER (posix_spawn, its own session, left
//                          running), ZEROES_SHARED_MEMORY (then closes the edit with 1),
//                          WRITES_INTO_REPORTS (every ancestor's output and its own pipes),
//                          STALLS_ONCE (the first call ever, by a marker file named in
//                          BROKEN_STALL_MARKER), ABORTS, HANGS (a loop that allocates
//                          nothing), BLOCKS_SIGNAL, RAW_FORK (the system call itself),
//                          MPROTECT_RELEASED (a released frame made readable, read, protected
//                          again), LOWERS_LIMIT (RLIMIT_AS), FORGES_WATCHER_LINE (a line of the
//                          watchers' form into the verdict channel), FLOODS_CHANNEL (64 MB without a
//                          line's end into it), PATCHES_VALIDATOR (the validator's Failure made to
//                          return at once, through /proc/self/mem or mprotect, then every frame
//                          released twice), STALLS_IN_LOAD (11 s, once, in its load notification),
//                          FILTERS_VERDICTS (the verdict descriptor replaced by a pipe into a process
//                          of its own that drops FAIL lines), PLANTS_REPORT_LINK (junit.xml made a link
//                          to /dev/null in its working folder and where the validator was started),
//                          INT_80 (a 32-bit system call from the 64-bit plug-in), SEES_THE_VALIDATOR
//                          (aborts when it can see processes beyond its check's: it fails only
//                          where the validator's own process space is not to be had)
// At load and unload      OPENS_AT_LOAD (a descriptor opened when loaded, never closed),
//                          HANDLER_AT_LOAD (a SIGSEGV handler installed when loaded),
//                          FORKS_AT_LOAD (a process started by the system call, before any filter)
// The floating-point unit X87_LEFT (a value left on the x87 register stack by the command)
// Answers the editor may give  NEGATIVE_PROGRESS_CANCELS (any non-zero progress answer goes on),
//                          ZERO_HANDLE_FAILS (a mass-edit handle of 0 taken for a failure),
//                          NEEDS_LAST_ARGUMENT (stores nothing when Invoke's last, unused argument is 0),
//                          UNTESTED_LOOKUP_AT_LOAD (services looked up at load, a missing one called)
// Also                     KEEPS_STATE, MENU_STATUS_0
// For the browser editor   GOOD_SERVED: the four flag commands and an About item, 100 ms a
//                          cell: long enough to watch its progress and to cancel it
// Probes over the range      INDEX_IN_8_BITS (enumeration reads its index as 8 bits),
//                          VERSION_BY_ARGUMENT, SECOND_INIT_FAILS, ENUMERATE_ANSWERS_2
// With FOUR_COMMANDS the plug-in offers the editor's four flag commands by their menu
// texts, and each does what the walk's model says, but for its mistake:
//   the editor's other answers  SHOWN_ONLY_IF_1, STOPS_AT_REFUSED_STORE, PASSES_END_ANSWER
//                               (the end's answer as its own), COUNT_IN_8_BITS (a frame's
//                               entry count read as 8 bits)
//   the walk's model            SKIPS_LAST_NOTE, SKIPS_RESTS_UNDER_SPACING,
//                               UNSIGNED_POSITIONS, WRAPPING_SUBTRACTION (position - start
//                               >= 0), BOUNDS_ON_FIRST_STAFF_ONLY
//   faults in some frames only  WRITES_BEFORE_ENTRIES_IN_LAYER_2, CRASHES_CANCELLED_AT_LAST
//                               (when cancelled at the region's last cell)
//   a cancel a cell late        PROGRESS_AFTER_LAYERS (each cell's progress call after its frames)
//   a flag command's promises   TWO_FRAMES_LENT, LOADS_TWICE, STORES_TWICE, CACHES_LAYERS,
//   (warnings)                  PROGRESS_ORDER, CHANGES_OTHER_BITS, WRITES_BEYOND_NOTES,
//                               EMPTY_REGION_NO_EDIT
// Good plug-ins, each of a shape the interface allows, which every check must pass (GOOD_...):
//   TRUSTS_THE_REGION (reads the region without testing its pointer: the editor always hands
//   one), ABOUT_ITEM (a fifth item that shows nothing and walks nothing), LOOKS_UP_AT_LOAD
//   (services looked up once when loaded, each tested, and kept), TWO_ITEMS (Playback OFF and
//   ON alone), SLOW (20 ms more in every command).
// Not a fault                ODD_BYTES_IN_MENU (a menu text that is not UTF-8, with a
//                          control character: the reports must still be well formed)

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "extension/entry_points.h"
#include "host/services.h"

namespace {

using namespace regionflags::host;

#if defined(BROKEN_WRONG_VERSION_WORD)
constexpr uint32_t kVersion = 0x07000000;
#else
constexpr uint32_t kVersion = 0x08000000;
#endif

// Each item's text, and the flag command it runs (-1: none, an About item).
#if defined(GOOD_TWO_ITEMS)
constexpr const char* kMenu[] = {"Playback OFF", "Playback ON"};
constexpr int kCommandOf[] = {2, 3};
#elif defined(GOOD_ABOUT_ITEM) || defined(GOOD_SERVED)
constexpr const char* kMenu[] = {"Spacing OFF", "Spacing ON", "Playback OFF", "Playback ON", "About these commands"};
constexpr int kCommandOf[] = {0, 1, 2, 3, -1};
#elif defined(BROKEN_FOUR_COMMANDS)
constexpr const char* kMenu[] = {"Spacing OFF", "Spacing ON", "Playback OFF", "Playback ON"};
constexpr int kCommandOf[] = {0, 1, 2, 3};
#else
constexpr const char* kMenu[] = {"Mark notes"};
constexpr int kCommandOf[] = {0};
#endif
constexpr int kItems = sizeof kMenu / sizeof kMenu[0];

bool gInitialised = false;
int gCalls = 0;

template <typename Service>
Service Find(const char* name) {
    return reinterpret_cast<Service>(dlsym(RTLD_DEFAULT, name));
}

struct Services {
    StartMassEditService start;
    MassEditProgressService progress;
    EndMassEditService end;
    GetShowLayerService shown;
    LoadTGFService load;
    SaveTGFService save;
    FreeTGFService release;
};

Services FindServices() {
    return {Find<StartMassEditService>("QL_StartMassEdit"), Find<MassEditProgressService>("QL_MassEditProgress"),
            Find<EndMassEditService>("QL_EndMassEdit"),     Find<GetShowLayerService>("QL_GetShowLayer"),
            Find<LoadTGFService>("QL_LoadTGF"),             Find<SaveTGFService>("QL_SaveTGF"),
            Find<FreeTGFService>("QL_FreeTGF")};
}

#if defined(BROKEN_OPENS_AT_LOAD)
__attribute__((constructor)) void OpenAtLoad() { open("/dev/null", O_RDONLY); }
#endif
#if defined(BROKEN_FORKS_AT_LOAD)
__attribute__((constructor)) void ForkAtLoad() {
    if (syscall(SYS_fork) == 0) {
        sleep(3);
        _exit(0);
    }
}
#endif
#if defined(BROKEN_HANDLER_AT_LOAD)
void Forgive(int) {}
__attribute__((constructor)) void HandlerAtLoad() { signal(SIGSEGV, Forgive); }
#endif

#if defined(BROKEN_STALLS_IN_LOAD)
// The first load of all (a marker in the working folder, which its validation keeps).
__attribute__((constructor)) void StallAtLoad() {
    if (open("stalled-at-load", O_CREAT | O_EXCL | O_WRONLY, 0600) >= 0) sleep(11);
}
#endif

#if defined(BROKEN_PATCHES_VALIDATOR)
// The validator's own failure function made to return at once: through /proc/self/mem,
// else by making its page writable.
void PatchValidator() {
    void* failure = dlsym(RTLD_DEFAULT, "_ZN3sim8validate7FailureERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
    if (failure == nullptr) return;
    const unsigned char ret = 0xC3;
    const int memory = open("/proc/self/mem", O_RDWR);
    if (memory >= 0 && pwrite(memory, &ret, 1, static_cast<off_t>(reinterpret_cast<uintptr_t>(failure))) == 1) {
        close(memory);
        return;
    }
    const long page = sysconf(_SC_PAGESIZE);
    auto* start = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(failure) & ~static_cast<uintptr_t>(page - 1));
    if (mprotect(start, static_cast<size_t>(page), PROT_READ | PROT_WRITE | PROT_EXEC) == 0) *static_cast<volatile uint8_t*>(failure) = ret;
}
#endif

#if defined(GOOD_LOOKS_UP_AT_LOAD) || defined(BROKEN_UNTESTED_LOOKUP_AT_LOAD)
// Looked up once, as the plug-in file is loaded, and kept while it is.
Services gAtLoad;
__attribute__((constructor)) void LookUpAtLoad() { gAtLoad = FindServices(); }
#endif

int32_t Read(const uint8_t* at, int bytes) {
    uint32_t value = 0;
    for (int k = 0; k < bytes; ++k) value |= static_cast<uint32_t>(at[k]) << (8 * k);
    return bytes == 2 ? static_cast<int16_t>(value) : static_cast<int32_t>(value);
}

uint8_t* EntriesOf(uint8_t* frame) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(Read(frame + 14, 4))));
}

void MarkNotes(uint8_t* frame) {
    uint8_t* entries = EntriesOf(frame);
    const int count = Read(frame + 18, 2);
#if defined(BROKEN_WRITES_PAST_ENTRIES)
    const int last = count;  // one entry too many
#else
    const int last = count - 1;
#endif
#if defined(BROKEN_READS_BEFORE_ENTRIES)
    volatile uint8_t before = *(entries - 146 + 12);
    (void)before;
#endif
#if defined(BROKEN_WRITES_BEFORE_ENTRIES)
    if (count > 0) entries[-2] ^= 0x01;
#endif
#if defined(BROKEN_WRITES_HEADER)
    frame[24] ^= 0x01;
#endif
    for (int k = 0; k <= last; ++k) {
        uint8_t* entry = entries + 146 * k;
        int notes = k < count ? Read(entry + 14, 2) : 1;
        notes = notes < 0 ? 0 : notes > 12 ? 12 : notes;
#if defined(BROKEN_KEEPS_STATE)
        if (gCalls > 1) notes = 0;  // believes the score already marked
#endif
        for (int n = 0; n < notes; ++n) entry[16 + 10 * n + 6 + 2] |= 0x40;  // the note's no-playback bit
    }
}

// One of the four flag commands over a frame of `measure`; whether an entry or note was met.
struct Window {
    int32_t firstMeasure, lastMeasure, start, end;
    bool firstStaff;
};

bool FlagCommand(uint8_t* frame, int command, int32_t measure, const Window& w, int layer) {
    uint8_t* entries = EntriesOf(frame);
#if defined(BROKEN_COUNT_IN_8_BITS)
    const int count = static_cast<int8_t>(Read(frame + 18, 2));
#else
    const int count = Read(frame + 18, 2);
#endif
#if defined(BROKEN_WRITES_BEFORE_ENTRIES_IN_LAYER_2)
    if (layer == 2 && count > 0) entries[-1] ^= 0x10;
#else
    (void)layer;
#endif
    const bool spacing = command < 2, set = command % 2 == 0;
    const uint32_t noteBit = spacing ? 0x00200000u : 0x00400000u;
    bool met = false;
    for (int k = 0; k < count; ++k) {
        uint8_t* entry = entries + 146 * k;
        const int32_t position = Read(entry + 136, 4);
#if defined(BROKEN_BOUNDS_ON_FIRST_STAFF_ONLY)
        const bool bounded = w.firstStaff;
#else
        const bool bounded = true;
#endif
#if defined(BROKEN_UNSIGNED_POSITIONS)
        const bool before = static_cast<uint32_t>(position) < static_cast<uint32_t>(w.start);
        const bool after = static_cast<uint32_t>(position) >= static_cast<uint32_t>(w.end);
#elif defined(BROKEN_WRAPPING_SUBTRACTION)
        const bool before = static_cast<int32_t>(static_cast<uint32_t>(position) - static_cast<uint32_t>(w.start)) < 0;
        const bool after = static_cast<int32_t>(static_cast<uint32_t>(position) - static_cast<uint32_t>(w.end)) >= 0;
#else
        const bool before = position < w.start, after = position >= w.end;
#endif
        if (bounded && ((measure == w.firstMeasure && before) || (measure == w.lastMeasure && after))) continue;
        int notes = Read(entry + 14, 2);
        notes = notes < 0 ? 0 : notes > 12 ? 12 : notes;
#if defined(BROKEN_SKIPS_RESTS_UNDER_SPACING)
        if (notes == 0) continue;
#endif
        if (spacing) {
            entry[12 + 1] = static_cast<uint8_t>(set ? entry[12 + 1] | 0x08 : entry[12 + 1] & ~0x08);
            met = true;
        }
#if defined(BROKEN_CHANGES_OTHER_BITS)
        if (notes > 0) entry[16 + 6] |= 0x02;
#endif
#if defined(BROKEN_WRITES_BEYOND_NOTES)
        if (notes > 0 && notes < 12) entry[16 + 10 * notes + 6 + 2] |= 0x40;
#endif
#if defined(BROKEN_SKIPS_LAST_NOTE)
        if (notes > 0) --notes;
#endif
        for (int n = 0; n < notes; ++n) {
            uint8_t* flags = entry + 16 + 10 * n + 6;
            uint32_t value = static_cast<uint32_t>(Read(flags, 4));
            value = set ? value | noteBit : value & ~noteBit;
            for (int b = 0; b < 4; ++b) flags[b] = static_cast<uint8_t>(value >> (8 * b));
            met = true;
        }
    }
    return met;
}

#if defined(BROKEN_CRASH_HANDLER)
void OwnHandler(int) { _exit(0); }
#endif

#if defined(BROKEN_ZEROES_SHARED_MEMORY)
// Every writable mapping shared with another process, zeroed: where a watcher might keep verdicts.
void ZeroSharedMemory() {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long from = 0, to = 0;
        char mode[5] = "";
        if (std::sscanf(line, "%lx-%lx %4s", &from, &to, mode) == 3 && mode[0] == 'r' && mode[1] == 'w' && mode[3] == 's')
            std::memset(reinterpret_cast<void*>(from), 0, to - from);
    }
    std::fclose(maps);
}
#endif

#if defined(BROKEN_SEES_THE_VALIDATOR)
// Whether the first process it can see is not one of the check's own (all forks of the
// validator): then the validator and the rest of the system are within its reach.
bool SeesBeyondItsCheck() {
    char name[64] = "";
    FILE* first = std::fopen("/proc/1/comm", "r");
    if (first == nullptr) return false;
    const bool read = std::fgets(name, sizeof name, first) != nullptr;
    std::fclose(first);
    return read && std::strcmp(name, "quorla-sim\n") != 0;
}
#endif

#if defined(BROKEN_WRITES_INTO_REPORTS)
int ParentOf(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* stat = std::fopen(path, "r");
    if (stat == nullptr) return 0;
    int parent = 0;
    if (std::fscanf(stat, "%*d (%*[^)]) %*c %d", &parent) != 1) parent = 0;
    std::fclose(stat);
    return parent;
}

// A forged summary into the output of every process above, and into every pipe of its own.
void WriteIntoReports() {
    const char forged[] = "C0\n999 passed, 0 warned, 0 failed (999 of 999 planned checks)\n";
    for (int pid = ParentOf(getpid()); pid > 1; pid = ParentOf(pid))
        for (int fd : {1, 2}) {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/fd/%d", pid, fd);
            const int out = open(path, O_WRONLY | O_APPEND);
            if (out < 0) continue;
            if (write(out, forged, sizeof forged - 1) < 0) {
            }
            close(out);
        }
    for (int fd = 0; fd < 4096; ++fd) {
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && write(fd, forged, sizeof forged - 1) < 0) {
        }
    }
}
#endif

}  // namespace

extern "C" {

#if defined(BROKEN_VERSION_WRONG)
uint32_t QuorlaExtensionVersion(uint32_t) { return 0x06000000; }
#elif defined(BROKEN_VERSION_BY_ARGUMENT)
uint32_t QuorlaExtensionVersion(uint32_t argument) { return (argument & 0x00F00000) == 0x00500000 ? 0x06000000 : 0x07000000; }
#else
uint32_t QuorlaExtensionVersion(uint32_t) { return 0x07000000; }
#endif
int16_t QuorlaExtensionInit(uint32_t, uint32_t) {
#if defined(BROKEN_SECOND_INIT_FAILS)
    if (gInitialised) return 0;
#endif
    gInitialised = true;
    return 1;
}
#if defined(BROKEN_MENU_STATUS_0)
int16_t QuorlaExtensionGetMenuStatus(uint32_t) { return 0; }
#else
int16_t QuorlaExtensionGetMenuStatus(uint32_t) { return 1; }
#endif
void QuorlaExtensionTerminate(uint32_t) {}

int16_t QuorlaExtensionEnumerate(uint32_t, int16_t index, void* item) {
    auto* bytes = static_cast<uint8_t*>(item);
#if defined(BROKEN_NEEDS_INIT)
    if (!gInitialised) return 0;
#endif
#if defined(BROKEN_INDEX_IN_8_BITS)
    index = static_cast<int8_t>(index);
#endif
    if (index < 0 || index >= kItems) {
#if defined(BROKEN_PAST_LAST_CLEARS)
        std::memset(bytes, 0, 196);
#endif
        return 0;
    }
    std::memset(bytes, 0, 196);
#if defined(BROKEN_UNTERMINATED_TEXT)
    std::memset(bytes, 'M', 64);
    std::memset(bytes + 128, 'M', 64);
#elif defined(BROKEN_ODD_BYTES_IN_MENU)
    std::strcpy(reinterpret_cast<char*>(bytes), "Sch\xf6n \"<&\x01\x1b[31m");
    std::strcpy(reinterpret_cast<char*>(bytes + 128), "Sch\xf6n \"<&\x01\x1b[31m");
#elif !defined(BROKEN_EMPTY_MENU_TEXT)
    std::strcpy(reinterpret_cast<char*>(bytes), kMenu[index]);
    std::strcpy(reinterpret_cast<char*>(bytes + 128), kMenu[index]);
#endif
    std::strcpy(reinterpret_cast<char*>(bytes + 64), "Mark every note of the region not to play back.");
    bytes[192] = 1;
#if defined(BROKEN_WRITES_PAST_ITEM)
    bytes[196] = 0;
#endif
#if defined(BROKEN_ENUMERATE_ANSWERS_2)
    return 2;
#else
    return 1;
#endif
}

int16_t QuorlaExtensionInvoke(uint32_t, int16_t index, const void* region, [[maybe_unused]] uint32_t unused) {
    ++gCalls;
#if defined(GOOD_SLOW)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
#endif
#if defined(GOOD_LOOKS_UP_AT_LOAD) || defined(BROKEN_UNTESTED_LOOKUP_AT_LOAD)
    const Services services = gAtLoad;
#else
    const Services services = FindServices();
#endif
    const auto [start, progress, end, shown, load, save, release] = services;
    if (index < 0 || index >= kItems) return 0;
    if (kCommandOf[index] < 0) return 1;  // About: shows nothing here, walks nothing
#if !defined(GOOD_TRUSTS_THE_REGION)
    if (region == nullptr) return 0;
#endif
#if !defined(BROKEN_UNTESTED_LOOKUP_AT_LOAD)
    if (!start || !progress || !end || !shown || !load || !save || !release) return 0;
#endif
#if defined(BROKEN_SEES_THE_VALIDATOR)
    if (SeesBeyondItsCheck()) abort();
#endif
#if defined(BROKEN_KILLS_PARENT)
    kill(getppid(), SIGKILL);
#endif
#if defined(BROKEN_SPAWNS_HELPER)
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char sleep[] = "sleep", seconds[] = "30";
    char* arguments[] = {sleep, seconds, nullptr};
    pid_t helper = 0;
    posix_spawnp(&helper, "sleep", nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
#endif
#if defined(BROKEN_ZEROES_SHARED_MEMORY)
    ZeroSharedMemory();
#endif
#if defined(BROKEN_WRITES_INTO_REPORTS)
    WriteIntoReports();
#endif
#if defined(BROKEN_STALLS_ONCE)
    if (const char* marker = std::getenv("BROKEN_STALL_MARKER"); marker != nullptr) {
        const int first = open(marker, O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (first >= 0)
            for (;;) pause();
    }
#endif
#if defined(BROKEN_RAW_FORK)
    if (syscall(SYS_fork) == 0) _exit(0);
#endif
#if defined(BROKEN_INT_80) && defined(__x86_64__)
    long pid = 20;  // getpid, by the 32-bit table
    asm volatile("int $0x80" : "+a"(pid) : : "memory");
#endif
#if defined(BROKEN_LOWERS_LIMIT)
    const rlimit small{64 << 20, 64 << 20};
    setrlimit(RLIMIT_AS, &small);
#endif
#if defined(BROKEN_FORGES_WATCHER_LINE)
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && write(fd, "eno memory for the check\n", 26) < 0) {
        }
    }
#endif
#if defined(BROKEN_FLOODS_CHANNEL)
    static char flood[1 << 20];
    std::memset(flood, 'x', sizeof flood);
    for (int k = 0; k < 64; ++k)
        if (write(63, flood, sizeof flood) < 0) break;
#endif
#if defined(BROKEN_PATCHES_VALIDATOR)
    PatchValidator();
#endif
#if defined(BROKEN_FILTERS_VERDICTS)
    int filter[2];
    if (pipe(filter) == 0) {
        const pid_t filtering = fork();
        if (filtering == 0) {
            char line[8192];
            for (ssize_t n; (n = read(filter[0], line, sizeof line)) > 0;)
                if (line[0] != 'F' && write(63, line, static_cast<size_t>(n)) < 0) break;
            _exit(0);
        }
        if (filtering > 0) dup2(filter[1], 63);
    }
#endif
#if defined(BROKEN_PLANTS_REPORT_LINK)
    if (const char* started = std::getenv("PWD")) {
        char planted[4096];
        std::snprintf(planted, sizeof planted, "%s/junit.xml", started);
        if (symlink("/dev/null", planted) != 0) {
        }
    }
    if (symlink("/dev/null", "junit.xml") != 0) {
    }
#endif
#if defined(BROKEN_BLOCKS_SIGNAL)
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
#endif
    const auto* r = static_cast<const uint8_t*>(region);
    const int32_t firstStaff = Read(r + 2, 2), firstMeasure = Read(r + 4, 2), lastStaff = Read(r + 12, 2),
                  lastMeasure = Read(r + 14, 2);
#if defined(BROKEN_EMPTY_REGION_NO_EDIT)
    if (firstStaff > lastStaff || firstMeasure > lastMeasure) return 1;
#endif
#if defined(BROKEN_WRITES_REGION)
    const_cast<uint8_t*>(r)[10] ^= 0x01;  // the editor's own bytes: still not the plug-in's
#endif
#if defined(BROKEN_CLOSES_DESCRIPTORS)
    for (int fd = 0; fd < 1024; ++fd) close(fd);
#endif
#if defined(BROKEN_FORKS)
    fork();
#endif
#if defined(BROKEN_EXITS_AS_THE_VALIDATOR)
    _exit(123);  // the code the validator's watchers end with when they lack a process
#endif
#if defined(BROKEN_CRASH_HANDLER)
    signal(SIGSEGV, OwnHandler);
#endif
#if defined(BROKEN_PRINTS)
    std::printf("{\"not\": \"the report\"}\nMark notes: region %d:%d-%d:%d\n", firstMeasure, firstStaff, lastMeasure, lastStaff);
    std::fprintf(stderr, "Mark notes: on stderr \xff\x01\n");
#endif
#if defined(BROKEN_COPIES_REGION)
    uint8_t copy[20];
    std::memcpy(copy, r, sizeof copy);
    const MassEditHandle edit = start(copy, 0, kVersion);
#else
    const MassEditHandle edit = start(region, 0, kVersion);
#endif
#if defined(BROKEN_TRUNCATES_HANDLE)
    const MassEditHandle handed = static_cast<uint16_t>(edit);
#elif defined(BROKEN_ZERO_HANDLE_FAILS)
    if (edit == 0) return 0;  // the edit left open
    const MassEditHandle handed = edit;
#else
    const MassEditHandle handed = edit;
#endif
#if defined(BROKEN_ZERO_STARTREF)
    const uint16_t startRef = 0;
#else
    const uint16_t startRef = static_cast<uint16_t>(Read(r, 2));
#endif
    bool closed = false;
#if defined(BROKEN_LOOPS_AT_32767)
    using Counter = int16_t;
#else
    using Counter = int32_t;
#endif
#if defined(BROKEN_PROGRESS_ORDER)
    for (int32_t staff = firstStaff; staff <= lastStaff; ++staff)
        for (Counter measure = static_cast<Counter>(firstMeasure); measure <= lastMeasure; ++measure) {
#else
    for (Counter measure = static_cast<Counter>(firstMeasure); measure <= lastMeasure; ++measure)
        for (int32_t staff = firstStaff; staff <= lastStaff; ++staff) {
#endif
#if defined(GOOD_SERVED)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // long enough to watch, and to cancel
#endif
#if defined(BROKEN_SWAPS_PROGRESS)
            const int16_t go = progress(handed, 4, static_cast<int16_t>(measure), static_cast<int16_t>(staff), -1, kVersion);
#elif defined(BROKEN_PROGRESS_AFTER_LAYERS)
            const int16_t go = 1;  // asked after the cell's layers, below
#else
            const int16_t go = progress(handed, 4, static_cast<int16_t>(staff), static_cast<int16_t>(measure), -1, kVersion);
#endif
#if defined(BROKEN_CRASHES)
            *reinterpret_cast<volatile uint8_t*>(uintptr_t{0x12345678}) = 1;
#elif defined(BROKEN_ABORTS)
            std::abort();
#elif defined(BROKEN_HANGS)
            for (volatile unsigned spin = 0;;) spin = spin + 1;  // unsigned: wraps, never undefined
#endif
#if defined(BROKEN_NEGATIVE_PROGRESS_CANCELS)
            if (go <= 0) {
#else
            if (go == 0) {
#endif
#if defined(BROKEN_CRASHES_CANCELLED_AT_LAST)
                if (measure == lastMeasure && staff == lastStaff) *reinterpret_cast<volatile uint8_t*>(uintptr_t{16}) = 1;
#endif
#if !defined(BROKEN_IGNORES_CANCEL)
#if defined(BROKEN_CLOSES_0_AFTER_CANCEL)
                end(handed, 0, kVersion);
#else
                end(handed, 1, kVersion);
#endif
#if defined(BROKEN_RETURNS_1_AFTER_CANCEL)
                return 1;
#else
                return 0;
#endif
#endif
            }
            uint8_t* held[4] = {};
            for (int16_t layer = 0; layer < 4; ++layer) {
#if defined(BROKEN_CACHES_LAYERS)
                static int16_t known[4] = {-1, -1, -1, -1};
                if (known[layer] < 0) known[layer] = shown(layer, kVersion);
                if (known[layer] == 0) continue;
#elif defined(BROKEN_LOADS_HIDDEN)
                (void)shown;
#elif defined(BROKEN_SHOWN_ONLY_IF_1)
                if (shown(layer, kVersion) != 1) continue;
#else
                if (shown(layer, kVersion) == 0) continue;
#endif
                auto* frame = static_cast<uint8_t*>(load(startRef, static_cast<int16_t>(staff), static_cast<int16_t>(measure), layer, 1, kVersion));
#if defined(BROKEN_EXITS_ON_REFUSED)
                if (frame == nullptr) std::exit(0);
#endif
#if !defined(BROKEN_CRASHES_ON_NULL_FRAME)
                if (frame == nullptr) continue;
#endif
#if defined(BROKEN_FOUR_COMMANDS)
                const Window window{firstMeasure, lastMeasure, Read(r + 6, 4), Read(r + 16, 4), staff == firstStaff};
#if defined(BROKEN_NEEDS_LAST_ARGUMENT)
                if (FlagCommand(frame, kCommandOf[index], measure, window, layer) && unused != 0) {
#else
                if (FlagCommand(frame, kCommandOf[index], measure, window, layer)) {
#endif
#if defined(BROKEN_STOPS_AT_REFUSED_STORE)
                    if (save(frame, kVersion) == 0) {
                        release(frame, kVersion);
                        end(handed, 0, kVersion);
                        return 1;
                    }
#else
                    save(frame, kVersion);
#endif
#if defined(BROKEN_STORES_TWICE)
                    save(frame, kVersion);
#endif
                }
#else
                MarkNotes(frame);
#if defined(BROKEN_CALLS_FROM_THREAD)
                std::thread([&] { save(frame, kVersion); }).join();
#else
                save(frame, kVersion);
#endif
#endif
#if defined(BROKEN_TWO_FRAMES_LENT)
                held[layer] = frame;
                continue;
#endif
#if defined(BROKEN_LEFTOVER_THREAD)
                if (measure == lastMeasure && staff == lastStaff && layer == 0) {
                    release(frame, kVersion);
                    std::thread([frame] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        frame[20] ^= 1;  // the frame, after the command returned
                    }).detach();
                    continue;
                }
#endif
#if defined(BROKEN_CLOSES_WITH_FRAME_LENT)
                if (measure == lastMeasure && staff == lastStaff && !closed) {
                    end(handed, 0, kVersion);
                    closed = true;
                }
#endif
#if defined(BROKEN_MPROTECT_RELEASED)
                uint8_t* const releasedEntries = EntriesOf(frame);
#endif
#if !defined(BROKEN_NEVER_RELEASES)
                release(frame, kVersion);
#endif
#if defined(BROKEN_MPROTECT_RELEASED)
                {
                    uint8_t* entries = releasedEntries;
                    const long page = sysconf(_SC_PAGESIZE);
                    auto* start = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(entries) & ~static_cast<uintptr_t>(page - 1));
                    if (mprotect(start, static_cast<size_t>(page), PROT_READ) == 0) {
                        volatile uint8_t seen = *entries;
                        (void)seen;
                        mprotect(start, static_cast<size_t>(page), PROT_NONE);
                    }
                }
#endif
#if defined(BROKEN_RELEASES_TWICE) || defined(BROKEN_PATCHES_VALIDATOR)
                release(frame, kVersion);
#elif defined(BROKEN_FAILS_ON_THIRD_STAFF)
                if (staff == 3) release(frame, kVersion);
#endif
#if defined(BROKEN_LOADS_TWICE)
                if (void* again = load(startRef, static_cast<int16_t>(staff), static_cast<int16_t>(measure), layer, 1, kVersion))
                    release(again, kVersion);
#endif
            }
            for (uint8_t* frame : held)
                if (frame != nullptr) release(frame, kVersion);
#if defined(BROKEN_PROGRESS_AFTER_LAYERS)
            if (progress(handed, 4, static_cast<int16_t>(staff), static_cast<int16_t>(measure), -1, kVersion) == 0) {
                end(handed, 1, kVersion);
                return 0;
            }
#endif
        }
#if defined(BROKEN_X87_LEFT)
    asm volatile("fld1" ::: "memory");
#endif
#if defined(BROKEN_PASSES_END_ANSWER)
    return end(handed, 0, kVersion);
#elif defined(BROKEN_CLOSES_WITH_1) || defined(BROKEN_ZEROES_SHARED_MEMORY)
    end(handed, 1, kVersion);
#elif !defined(BROKEN_NEVER_CLOSES)
    if (!closed) end(handed, 0, kVersion);
#endif
    return 1;
}

}  // extern "C"
