// The sandbox as seen from inside: what the appliance's tests stand on.
#include "log_capture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

using namespace qirotest;

namespace {

TEST(Sandbox, ApplianceLayoutIsInPlace)
{
    for (const char *dir : {"/etc.defaults", "/var/packages", "/usr/qiro", "/volume1", "/initrd",
                            "/tmp", "/run", "/var/log"}) {
        struct stat st;
        ASSERT_EQ(0, stat(dir, &st)) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    }
    EXPECT_EQ("0", ReadFile("/proc/sys/kernel/qiro_install_flag"));
    EXPECT_FALSE(ReadFile("/proc/sys/kernel/qiro_hw_version").empty());
    // The kernel entries are plain files that tests may rewrite.
    ASSERT_TRUE(WriteFile("/proc/sys/kernel/qiro_hw_version", "TEST-7\n"));
    EXPECT_EQ("TEST-7\n", ReadFile("/proc/sys/kernel/qiro_hw_version"));
    // Our own process tree: the sandbox's init is pid 1.
    EXPECT_NE(1, getpid());
    EXPECT_EQ(getpid(), atoi(ReadFile("/proc/self/stat").c_str()));
}

TEST(Sandbox, BootPartitionsMountAsExt2)
{
    for (const char *dev : {"/dev/qiroboot1", "/dev/qiroboot2"}) {
        struct stat st;
        ASSERT_EQ(0, stat(dev, &st)) << dev;
        ASSERT_TRUE(S_ISBLK(st.st_mode)) << dev;
        ASSERT_TRUE(MountFs(dev, "/tmp/bootmnt", "ext2")) << dev << ": " << strerror(errno);
        struct statfs sfs;
        ASSERT_EQ(0, statfs("/tmp/bootmnt", &sfs));
        EXPECT_EQ(0xEF53, (long)sfs.f_type);
        ASSERT_TRUE(WriteFile("/tmp/bootmnt/zImage", "kernel"));
        // Mounting the same device again at the same place is refused.
        EXPECT_FALSE(MountFs(dev, "/tmp/bootmnt", "ext2"));
        EXPECT_EQ(EBUSY, errno);
        ASSERT_TRUE(Unmount("/tmp/bootmnt"));
    }
    ASSERT_TRUE(MountFs("/dev/qiroboot1", "/tmp/bootmnt", "ext2"));
    EXPECT_EQ("kernel", ReadFile("/tmp/bootmnt/zImage"));
    ASSERT_TRUE(Unmount("/tmp/bootmnt"));
}

TEST(Sandbox, SystemPartitionIsABlockDevice)
{
    int fd = open("/dev/md0", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint64_t size = 0;
    ASSERT_EQ(0, ioctl(fd, BLKGETSIZE64, &size));
    close(fd);
    EXPECT_EQ(128ull << 20, size);
    ASSERT_TRUE(MountFs("/dev/md0", "/tmpRoot", "ext4"));
    ASSERT_TRUE(Unmount("/tmpRoot"));
}

TEST(Sandbox, ExtraLoopDeviceOfChosenSize)
{
    LoopDevice vol;
    ASSERT_TRUE(vol.Create({"/dev/sda4"}, 16ull << 20, "ext4"));
    ASSERT_TRUE(MountFs("/dev/sda4", "/volume2", "ext4"));
    struct statfs sfs;
    ASSERT_EQ(0, statfs("/volume2", &sfs));
    EXPECT_LT((uint64_t)sfs.f_blocks * sfs.f_bsize, 17ull << 20);
    EXPECT_TRUE(Unmount("/volume2"));
}

TEST(Sandbox, SystemLogIsCapturedWithPriority)
{
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    syslog(LOG_ERR, "%s:%d probe %d", "file.cpp", 12, 42);
    syslog(LOG_AUTH | LOG_ERR, "auth probe");
    // A child process logs to the same capture.
    EXPECT_EQ(0, RunExitCode({"/usr/bin/logger", "-p", "user.info", "from a child"}));

    auto lines = log.Find("probe 42");
    ASSERT_EQ(1u, lines.size()) << log.Dump();
    EXPECT_EQ(LOG_USER | LOG_ERR, lines[0].priority);
    EXPECT_EQ("file.cpp:12 probe 42", lines[0].text);
    EXPECT_TRUE(log.Contains("auth probe", LOG_AUTH | LOG_ERR)) << log.Dump();
    EXPECT_TRUE(log.Contains("from a child", LOG_USER | LOG_INFO)) << log.Dump();
}

TEST(Sandbox, RebootIsRefused)
{
    // Bad magic numbers: with CAP_SYS_BOOT the kernel would answer EINVAL,
    // without it EPERM; either way nothing happens.
    errno = 0;
    EXPECT_EQ(-1, syscall(SYS_reboot, 0, 0, 0, nullptr));
    EXPECT_EQ(EPERM, errno);
    // The power commands are recording stand-ins.
    EXPECT_EQ(0, RunExitCode({"/sbin/reboot"}));
    EXPECT_EQ(0, RunExitCode({"/sbin/poweroff", "-f"}));
    EXPECT_EQ("reboot \npoweroff -f\n", PowerCalls());
}

TEST(Sandbox, SemaphoresArePrivate)
{
    // A fresh IPC namespace: the appliance's boot-lock key is unused.
    EXPECT_EQ(-1, semget(0x09335808, 1, 0));
    EXPECT_EQ(ENOENT, errno);
    int id = semget(0x09335808, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    EXPECT_EQ(0, semctl(id, 0, IPC_RMID));
}

TEST(Sandbox, PseudoTerminalsWork)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    char *name = ptsname(master);
    ASSERT_NE(nullptr, name);
    int slave = open(name, O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    close(slave);
    close(master);
}

} // namespace
