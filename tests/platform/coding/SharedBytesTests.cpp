#include "coding/SharedBytes.hpp"
#include "platform/coding/PropertyListTestSupport.hpp"

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velmora {
namespace {

#if defined(__x86_64__)
constexpr unsigned ownArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned ownArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned ownArchitecture = 0;
#endif

// From now on the calling thread can start no thread: the system answers its
// clone calls as it does a user out of processes (RLIMIT_NPROC). Other threads
// are not affected, and it ends with the thread.
bool refuseNewThreads() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ownArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ownArchitecture != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// A file read in pieces on several threads, read where no thread can be
// started: all of it, by the reading thread alone.
TEST(SharedBytesTest, AFileReadWhereNoThreadCanStartComesWhole) {
    testing::TemporaryFolder folder;
    const auto path = folder.path() / "large";
    std::vector<std::uint8_t> written(size_t(41) << 20);
    for (size_t i = 0; i < written.size(); ++i) {
        written[i] = std::uint8_t((i * 131 + (i >> 12)) & 0xFF);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(written.data()), std::streamsize(written.size()));

    bool refused = false, started = false;
    SharedBytes read;
    std::string failure;
    std::thread reader([&] {
        refused = refuseNewThreads();
        try {
            std::thread([] {}).join();
            started = true;
        } catch (const std::system_error&) {
        }
        try {
            read = SharedBytes::readFile(path);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    reader.join();
    if (!refused) {
        GTEST_SKIP() << "no seccomp filters here";
    }
    ASSERT_FALSE(started) << "a thread started all the same";
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(read.toVector() == written);
}

} // namespace
} // namespace velmora
