#pragma once

// A thread on which the system makes no memory file, as in a sandbox that refuses them: a seccomp
// filter, installed on that thread only, answers memfd_create with EPERM and, when asked, an open
// of a file without a name (O_TMPFILE) with EOPNOTSUPP, as a file system without them answers.
// The filter goes with the thread; the rest of the process never meets it.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace vk::test {

enum class NamelessFiles { allowed, refused };

// Runs `body` on a thread without memory files (nor, with `nameless` refused, files without a
// name) and waits for it. False, with `body` never run, where no such filter can be installed
// (another architecture, a kernel without seccomp filters): the test then skips.
inline bool runWithoutMemoryFiles(NamelessFiles nameless, const std::function<void()>& body) {
#if defined(__x86_64__)
    constexpr __u32 architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 architecture = AUDIT_ARCH_AARCH64;
#else
    static_cast<void>(nameless);
    static_cast<void>(body);
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    // The flags of openat() are its third argument; their low half comes first in memory.
    constexpr __u32 namelessFlag = O_TMPFILE & ~O_DIRECTORY;
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_memfd_create, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    if (nameless == NamelessFiles::refused) {
        program.insert(program.end(),
                       {
                           BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
                           BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
                           BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, namelessFlag, 0, 1),
                           BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
                       });
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};

    bool installed = false;
    std::thread thread([&] {
        // Without the flag on the call, the filter binds this thread alone.
        installed = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
        if (installed) {
            body();
        }
    });
    thread.join();
    return installed;
#endif
}

}  // namespace vk::test
