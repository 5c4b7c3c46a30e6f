// A preloaded library that makes the Nth call of one kind fail in the program it is loaded
// into, once its main has begun, so that a test can try every failure point of a run:
//
//   FAIL_CALL=write FAIL_NTH=7 LD_PRELOAD=libfail_nth.so quorla-sim run ...
//   FAIL_COUNTS=counts.txt LD_PRELOAD=libfail_nth.so quorla-sim run ...   (counts, fails none)
//
// Kinds: open (open, openat, fopen), read, write (FAIL_SHORT=1: half is written, not none),
// rename, fsync, mktemp (mkstemp, mkdtemp), mmap, spawn (fork, posix_spawn), pipe (pipe,
// pipe2, socketpair), malloc (malloc, calloc, realloc, aligned allocation). The failing call
// sets errno as the system would (ENOSPC for a write, ENOMEM for memory, EMFILE for
// descriptors, EIO otherwise). Children do not inherit the library: it takes itself out of
// LD_PRELOAD. Nothing here allocates.

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

enum Kind { kOpen, kRead, kWrite, kRename, kFsync, kMktemp, kMmap, kSpawn, kPipe, kMalloc, kKinds };
constexpr const char* kNames[kKinds] = {"open", "read", "write", "rename", "fsync", "mktemp", "mmap", "spawn", "pipe", "malloc"};

std::atomic<long> gCounts[kKinds];
std::atomic<bool> gArmed{false};  // from the program's main on
int gKind = -1;
long gNth = 0;
bool gShort = false;
char gCountsFile[4096];

// Whether this call of `kind` is the one to fail.
bool Fails(Kind kind) {
    if (!gArmed.load(std::memory_order_relaxed)) return false;
    const long n = gCounts[kind].fetch_add(1, std::memory_order_relaxed) + 1;
    return kind == gKind && n == gNth;
}

// The C library's own definition, looked up in the C library itself: found through the
// usual order, this library's would come first.
template <typename Function>
Function Next(const char* name) {
    static void* const libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<Function>(dlsym(libc, name));
}

pid_t gProgram = 0;  // the program's own process, not a copy it forks

void WriteCounts() {
    if (gCountsFile[0] == '\0' || getpid() != gProgram) return;
    gArmed = false;
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    static const auto realWrite = Next<WriteFn>("write");
    const int fd = ::open(gCountsFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (int k = 0; k < kKinds; ++k) {
        char line[64];
        const int length = std::snprintf(line, sizeof line, "%s %ld\n", kNames[k], gCounts[k].load());
        if (length > 0 && realWrite(fd, line, static_cast<size_t>(length)) < 0) break;
    }
    ::close(fd);
}

__attribute__((constructor)) void SetUp() {
    if (const char* call = std::getenv("FAIL_CALL"))
        for (int k = 0; k < kKinds; ++k)
            if (std::strcmp(call, kNames[k]) == 0) gKind = k;
    if (const char* nth = std::getenv("FAIL_NTH")) gNth = std::atol(nth);
    gShort = std::getenv("FAIL_SHORT") != nullptr;
    if (const char* file = std::getenv("FAIL_COUNTS")) std::snprintf(gCountsFile, sizeof gCountsFile, "%s", file);
    unsetenv("LD_PRELOAD");  // for this program alone, never its children
    gProgram = getpid();
    std::atexit(WriteCounts);
}

// The mode an open passes only with O_CREAT or O_TMPFILE.
mode_t ModeOf(int flags, va_list list) { return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(list, int)) : 0; }

using MainFn = int (*)(int, char**, char**);
MainFn gMain = nullptr;
int ArmedMain(int argc, char** argv, char** envp) {
    gArmed = true;
    return gMain(argc, argv, envp);
}

}  // namespace

extern "C" {

// The program's main, armed: the loader's and the C library's start are not the program's.
int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(), void (*fini)(), void (*rtld_fini)(), void* stack) {
    using StartFn = int (*)(MainFn, int, char**, void (*)(), void (*)(), void (*)(), void*);
    gMain = main;
    static const auto real = Next<StartFn>("__libc_start_main");
    return real(ArmedMain, argc, argv, init, fini, rtld_fini, stack);
}

#define FAIL_WITH(kind, error, value) \
    if (Fails(kind)) {                \
        errno = error;                \
        return value;                 \
    }

int open(const char* path, int flags, ...) {
    va_list list;
    va_start(list, flags);
    const mode_t mode = ModeOf(flags, list);
    va_end(list);
    FAIL_WITH(kOpen, EMFILE, -1);
    static const auto real = Next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int folder, const char* path, int flags, ...) {
    va_list list;
    va_start(list, flags);
    const mode_t mode = ModeOf(flags, list);
    va_end(list);
    FAIL_WITH(kOpen, EMFILE, -1);
    static const auto real = Next<int (*)(int, const char*, int, ...)>("openat");
    return real(folder, path, flags, mode);
}
int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

FILE* fopen(const char* path, const char* mode) {
    FAIL_WITH(kOpen, EMFILE, nullptr);
    static const auto real = Next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}
FILE* fopen64(const char* path, const char* mode) __attribute__((alias("fopen")));

ssize_t read(int fd, void* buffer, size_t count) {
    FAIL_WITH(kRead, EIO, -1);
    static const auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    static const auto realWrite = Next<WriteFn>("write");
    if (Fails(kWrite)) {
        if (gShort && count > 1) return realWrite(fd, buffer, count / 2);
        errno = ENOSPC;
        return -1;
    }
    return realWrite(fd, buffer, count);
}

int rename(const char* from, const char* to) {
    FAIL_WITH(kRename, EIO, -1);
    static const auto real = Next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int fsync(int fd) {
    FAIL_WITH(kFsync, EIO, -1);
    static const auto real = Next<int (*)(int)>("fsync");
    return real(fd);
}

int mkstemp(char* name) {
    FAIL_WITH(kMktemp, ENOSPC, -1);
    static const auto real = Next<int (*)(char*)>("mkstemp");
    return real(name);
}
int mkstemp64(char* name) __attribute__((alias("mkstemp")));

char* mkdtemp(char* name) {
    FAIL_WITH(kMktemp, ENOSPC, nullptr);
    static const auto real = Next<char* (*)(char*)>("mkdtemp");
    return real(name);
}

void* mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
    FAIL_WITH(kMmap, ENOMEM, MAP_FAILED);
    static const auto real = Next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    return real(at, length, protection, flags, fd, offset);
}
void* mmap64(void* at, size_t length, int protection, int flags, int fd, off_t offset) __attribute__((alias("mmap")));

pid_t fork() {
    FAIL_WITH(kSpawn, EAGAIN, -1);
    static const auto real = Next<pid_t (*)()>("fork");
    return real();
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                char* const argv[], char* const envp[]) {
    if (Fails(kSpawn)) return EAGAIN;
    return Next<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*, char* const*)>(
        "posix_spawn")(pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                 char* const argv[], char* const envp[]) {
    if (Fails(kSpawn)) return EAGAIN;
    return Next<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*, char* const*)>(
        "posix_spawnp")(pid, file, actions, attributes, argv, envp);
}

int pipe(int ends[2]) {
    FAIL_WITH(kPipe, EMFILE, -1);
    static const auto real = Next<int (*)(int*)>("pipe");
    return real(ends);
}

int pipe2(int ends[2], int flags) {
    FAIL_WITH(kPipe, EMFILE, -1);
    static const auto real = Next<int (*)(int*, int)>("pipe2");
    return real(ends, flags);
}

int socketpair(int domain, int type, int protocol, int ends[2]) {
    FAIL_WITH(kPipe, EMFILE, -1);
    static const auto real = Next<int (*)(int, int, int, int*)>("socketpair");
    return real(domain, type, protocol, ends);
}

// Memory through the C library's own entry points: a lookup by name would itself allocate.
void* malloc(size_t bytes) {
    FAIL_WITH(kMalloc, ENOMEM, nullptr);
    return __libc_malloc(bytes);
}

void* calloc(size_t count, size_t bytes) {
    FAIL_WITH(kMalloc, ENOMEM, nullptr);
    return __libc_calloc(count, bytes);
}

void* realloc(void* block, size_t bytes) {
    if (bytes != 0) FAIL_WITH(kMalloc, ENOMEM, nullptr);
    return __libc_realloc(block, bytes);
}

void* aligned_alloc(size_t alignment, size_t bytes) {
    FAIL_WITH(kMalloc, ENOMEM, nullptr);
    return __libc_memalign(alignment, bytes);
}

int posix_memalign(void** block, size_t alignment, size_t bytes) {
    if (Fails(kMalloc)) return ENOMEM;
    *block = __libc_memalign(alignment, bytes);
    return *block != nullptr ? 0 : ENOMEM;
}

}  // extern "C"
