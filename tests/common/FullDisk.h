#pragma once

// A full disk, for real writes: while a FullDisk lives, every write that would make a file of
// this process larger than `room` bytes fails with EFBIG, as a write to a full file system fails
// with ENOSPC. Both reach the writer the same way (a short or failed write(2)), so code that
// survives one survives the other; unlike a tiny file system this needs no mount and no privilege.
//
// It lowers the process's file-size limit (RLIMIT_FSIZE) and ignores SIGXFSZ, whose default action
// would end the process at the first refused write; both come back on destruction. The limit is
// the process's: work on other threads (a keychain worker's archive save) meets the full disk too.
// Reading, renaming and removing files still work, as they do on a full disk.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>

namespace vk::test {

class FullDisk {
public:
    explicit FullDisk(rlim_t room = 0) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur =
            saved_.rlim_max == RLIM_INFINITY || room < saved_.rlim_max ? room : saved_.rlim_max;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

}  // namespace vk::test
