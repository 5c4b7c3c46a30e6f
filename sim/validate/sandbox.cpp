#include "sim/validate/sandbox.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#endif

#include "editor/low_arena.h"

namespace sim::validate {
namespace {

bool gFiltered = false;

#if defined(__x86_64__)

// What each refused call would do, as a failure names it.
struct Refused {
    int number;
    const char* name;
    const char* what;
};

// clang-format off
const Refused kRefused[] = {
    {__NR_fork, "fork", "a new process: the plug-in forked the editor's process"},
    {__NR_vfork, "vfork", "a new process: the plug-in forked the editor's process"},
    {__NR_clone, "clone", "a new process: the plug-in forked the editor's process"},
    {__NR_execve, "execve", "another program in the editor's process"},
    {__NR_execveat, "execveat", "another program in the editor's process"},
    {__NR_ptrace, "ptrace", "tracing a process"},
    {__NR_process_vm_readv, "process_vm_readv", "another process's memory"},
    {__NR_process_vm_writev, "process_vm_writev", "another process's memory"},
    {__NR_kill, "kill", "a signal to another process"},
    {__NR_tkill, "tkill", "a signal to another process"},
    {__NR_tgkill, "tgkill", "a signal to another process"},
    {__NR_rt_sigqueueinfo, "rt_sigqueueinfo", "a signal to another process"},
    {__NR_rt_tgsigqueueinfo, "rt_tgsigqueueinfo", "a signal to another process"},
    {__NR_pidfd_send_signal, "pidfd_send_signal", "a signal to another process"},
    {__NR_setrlimit, "setrlimit", "the process's limits changed"},
    {__NR_prlimit64, "prlimit64", "the process's limits changed"},
    {__NR_prctl, "prctl", "the process's settings changed"},
    {__NR_mprotect, "mprotect", "access given back to memory of the editor's records (below 4 GiB)"},
    {__NR_pkey_mprotect, "pkey_mprotect", "access given back to memory of the editor's records (below 4 GiB)"},
    {__NR_mremap, "mremap", "memory of the editor's records moved"},
    {__NR_rt_sigaction, "rt_sigaction", "the handler of SIGSYS, through which the editor learns of refused calls, changed"},
    {__NR_mount, "mount", "the system's mounts changed"},
    {__NR_umount2, "umount2", "the system's mounts changed"},
    {__NR_unshare, "unshare", "the process's namespaces changed"},
    {__NR_setns, "setns", "the process's namespaces changed"},
    {__NR_chroot, "chroot", "the process's root changed"},
    {__NR_pivot_root, "pivot_root", "the process's root changed"},
};
// clang-format on

constexpr uint32_t kNumber = offsetof(seccomp_data, nr), kArch = offsetof(seccomp_data, arch);
constexpr uint32_t Low(int argument) { return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * argument); }
constexpr uint32_t High(int argument) { return Low(argument) + 4; }

struct Filter {
    std::vector<sock_filter> code;
    void Load(uint32_t offset) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void Equal(uint32_t value, uint8_t ifTrue, uint8_t ifFalse) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, ifTrue, ifFalse));
    }
    void Return(uint32_t action) { code.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // The call allowed when its 64-bit `argument` is null (a pointer to something only read
    // back), trapped otherwise.
    void TrapUnlessNull(int argument);
    // The rule for one call: what follows, `body`, runs only for that call and ends in a return.
    template <typename Body>
    void For(int number, Body body) {
        Load(kNumber);
        const size_t jump = code.size();
        Equal(static_cast<uint32_t>(number), 0, 0);
        body();
        code[jump].jf = static_cast<uint8_t>(code.size() - jump - 1);
    }
};

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW, kTrap = SECCOMP_RET_TRAP;

void Filter::TrapUnlessNull(int argument) {
    Load(Low(argument));
    Equal(0, 0, 3);
    Load(High(argument));
    Equal(0, 0, 1);
    Return(kAllow);
    Return(kTrap);
}

std::vector<sock_filter> Program() {
    Filter f;
    f.Load(kArch);  // a 32-bit call (int 0x80) from a 64-bit plug-in: none of this interface's
    f.Equal(AUDIT_ARCH_X86_64, 1, 0);
    f.Return(kTrap);
    f.Load(kNumber);  // the x32 calls: none for a plug-in of this interface
    f.code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
    f.Return(kTrap);
    // Threads (CLONE_THREAD) and nothing else. clone3 answers "no such call", so that the
    // C library makes a thread with clone, whose flags the filter can see.
    f.For(__NR_clone, [&] {
        f.Load(Low(0));
        f.code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
        f.Return(kAllow);
        f.Return(kTrap);
    });
    f.For(__NR_clone3, [&] { f.Return(SECCOMP_RET_ERRNO | ENOSYS); });
    for (int number : {__NR_fork, __NR_vfork, __NR_execve, __NR_execveat, __NR_ptrace, __NR_process_vm_readv,
                       __NR_process_vm_writev, __NR_setrlimit, __NR_pidfd_send_signal, __NR_mount, __NR_umount2, __NR_unshare,
                       __NR_setns, __NR_chroot, __NR_pivot_root})
        f.For(number, [&] { f.Return(kTrap); });
    // Signals to this process alone.
    const auto self = static_cast<uint32_t>(getpid());
    for (int number : {__NR_kill, __NR_tkill, __NR_tgkill, __NR_rt_sigqueueinfo, __NR_rt_tgsigqueueinfo})
        f.For(number, [&] {
            f.Load(Low(0));
            f.Equal(self, 0, 1);
            f.Return(kAllow);
            f.Return(kTrap);
        });
    // Limits read, never set.
    f.For(__NR_prlimit64, [&] { f.TrapUnlessNull(2); });
    // The process's settings read, its name set, its parent's death signal: nothing else.
    f.For(__NR_prctl, [&] {
        const uint32_t allowed[] = {PR_SET_PDEATHSIG, PR_GET_PDEATHSIG, PR_GET_DUMPABLE, PR_SET_NAME, PR_GET_NAME};
        f.Load(Low(0));
        const auto count = static_cast<uint8_t>(std::size(allowed));
        for (uint8_t k = 0; k < count; ++k) f.Equal(allowed[k], static_cast<uint8_t>(count - k), 0);
        f.Return(kTrap);
        f.Return(kAllow);
    });
    // Access to memory below 4 GiB, where the editor lends its records, given back only by
    // the editor itself, which passes its key as the otherwise unused fourth argument; and no
    // page made executable (code patched) but by the editor.
    const uint64_t key = standin::LowProtectionKey();
    for (int number : {__NR_mprotect, __NR_pkey_mprotect})
        f.For(number, [&] {
            f.Load(Low(2));
            f.code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 4, 0));
            f.Load(High(0));
            f.Equal(0, 0, 6);
            f.Load(Low(2));
            f.Equal(0, 4, 0);
            f.Load(Low(3));
            f.Equal(static_cast<uint32_t>(key), 0, 3);
            f.Load(High(3));
            f.Equal(static_cast<uint32_t>(key >> 32), 0, 1);
            f.Return(kAllow);
            f.Return(kTrap);
        });
    f.For(__NR_mremap, [&] {
        f.Load(High(0));
        f.Equal(0, 0, 1);
        f.Return(kTrap);
        f.Return(kAllow);
    });
    // The handler of SIGSYS read, never set.
    f.For(__NR_rt_sigaction, [&] {
        f.Load(Low(0));
        f.Equal(SIGSYS, 1, 0);
        f.Return(kAllow);
        f.TrapUnlessNull(1);
    });
    f.Return(kAllow);
    return f.code;
}

#endif

// Landlock, by its system calls (the C library has no wrappers for them).
constexpr uint64_t kWriteFile = 1ull << 1, kRemoveDir = 1ull << 4, kRemoveFile = 1ull << 5, kMakeChar = 1ull << 6,
                   kMakeDir = 1ull << 7, kMakeReg = 1ull << 8, kMakeSock = 1ull << 9, kMakeFifo = 1ull << 10,
                   kMakeBlock = 1ull << 11, kMakeSym = 1ull << 12, kRefer = 1ull << 13, kTruncate = 1ull << 14;
constexpr long kCreateRuleset = 444, kAddRule = 445, kRestrictSelf = 446;
constexpr uint32_t kRulesetVersion = 1;
constexpr int kPathBeneath = 1;

struct PathBeneath {
    uint64_t allowed;
    int32_t parent;
} __attribute__((packed));

}  // namespace

std::string ConfineFileSystem(const std::string& folder) {
    if (folder.empty() || chdir(folder.c_str()) != 0) return "the plug-in's working folder could not be entered";
#if defined(__i386__)
    return "the file system not confined: the emulator does not pass the confinement on";
#else
    const long abi = syscall(kCreateRuleset, nullptr, 0, kRulesetVersion);
    if (abi < 1) return "the file system not confined: the kernel has no Landlock";
    uint64_t handled = kWriteFile | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir | kMakeReg | kMakeSock | kMakeFifo | kMakeBlock | kMakeSym;
    if (abi >= 2) handled |= kRefer;
    if (abi >= 3) handled |= kTruncate;
    const uint64_t attribute = handled;  // the ruleset's first field: the file accesses it handles
    const int ruleset = static_cast<int>(syscall(kCreateRuleset, &attribute, sizeof attribute, 0));
    if (ruleset < 0) return std::string("the file system not confined: ") + std::strerror(errno);
    PathBeneath own{handled & ~kRefer, open(folder.c_str(), O_PATH | O_CLOEXEC)};
    const bool confined = own.parent >= 0 && syscall(kAddRule, ruleset, kPathBeneath, &own, 0) == 0 &&
                          prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(kRestrictSelf, ruleset, 0) == 0;
    const int error = errno;
    if (own.parent >= 0) close(own.parent);
    close(ruleset);
    return confined ? "the file system read-only to the plug-in but for its working folder"
                    : std::string("the file system not confined: ") + std::strerror(error);
#endif
}

bool FilterSystemCalls() {
#if defined(__x86_64__)
    if (gFiltered) return true;
    std::vector<sock_filter> code = Program();
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    gFiltered = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
#endif
    return gFiltered;
}

bool SystemCallsFiltered() { return gFiltered; }

bool CalledText(const siginfo_t* info, const void* context, char* text, size_t bytes) {
#if defined(__x86_64__)
    constexpr int kTrappedBySeccomp = 1;  // SIGSYS's si_code for a call the filter trapped (SYS_SECCOMP)
    if (info->si_code != kTrappedBySeccomp) return false;
    if (info->si_arch != AUDIT_ARCH_X86_64) {
        std::snprintf(text, bytes, "called 32-bit system call %d (int 0x80), which no plug-in of this interface needs", info->si_syscall);
        return true;
    }
    for (const Refused& refused : kRefused)
        if (refused.number == info->si_syscall) {
            const char* what = refused.what;
            // An mprotect the filter refused above 4 GiB made a page executable: code patched.
            const auto* registers = context != nullptr ? static_cast<const ucontext_t*>(context)->uc_mcontext.gregs : nullptr;
            if ((refused.number == __NR_mprotect || refused.number == __NR_pkey_mprotect) && registers != nullptr &&
                static_cast<uint64_t>(registers[REG_RDI]) > 0xFFFFFFFFull)
                what = "a page of code made writable and executable: the program patched";
            std::snprintf(text, bytes, "called %s (%s), which no plug-in of this interface needs", refused.name, what);
            return true;
        }
    std::snprintf(text, bytes, "called system call %d, which no plug-in of this interface needs", info->si_syscall);
    return true;
#else
    (void)info, (void)context, (void)text, (void)bytes;
    return false;
#endif
}

}  // namespace sim::validate
