// The boot lock and the boot-partition mounts, with real processes, the
// sandbox's own IPC namespace and the boot partitions' loop devices.
#include "qirosystem.h"

#include "install_flag.h"
#include "log_capture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using namespace qirotest;

namespace {

const char kFlag[] = "/proc/sys/kernel/qiro_install_flag";
// The library logs under the default facility.
const int kLogErr = LOG_USER | LOG_ERR;

// The semaphore's value, or -1 while it does not exist.
int SemValue()
{
    int id = semget(QIRO_BOOT_SEM_KEY, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// What is mounted at dir: the "id" file that each boot partition carries,
// "" when nothing (of ours) is mounted there.
std::string MountedId(const std::string &dir)
{
    return ReadFile(dir + "/id");
}

// Each boot partition gets an "id" file naming it.
void MarkBootPartitions()
{
    for (const char *name : {"qiroboot1", "qiroboot2"}) {
        ASSERT_TRUE(MountFs(std::string("/dev/") + name, "/tmp/mark", "ext2"));
        ASSERT_TRUE(WriteFile("/tmp/mark/id", name));
        ASSERT_TRUE(Unmount("/tmp/mark"));
    }
}

// A child process that runs steps on command: the parent writes one byte
// per step, and the child answers with one byte when the step has run.
class Child {
public:
    explicit Child(std::vector<std::function<void()>> steps)
    {
        int toChild[2];
        int toParent[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(toParent, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            char c;
            for (auto &step : steps) {
                if (read(toChild[0], &c, 1) != 1)
                    _exit(1);
                step();
                if (write(toParent[1], &c, 1) != 1)
                    _exit(1);
            }
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        to_ = toChild[1];
        from_ = toParent[0];
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(to_);
        close(from_);
    }

    bool Started() const { return pid_ > 0; }
    // Starts the next step without waiting for it.
    bool Start() { return write(to_, "s", 1) == 1; }
    // Waits up to ms for the step to report that it has run.
    bool Done(int ms = 10000)
    {
        struct pollfd pfd = {from_, POLLIN, 0};
        char c;
        return poll(&pfd, 1, ms) == 1 && read(from_, &c, 1) == 1;
    }
    bool Step() { return Start() && Done(); }
    void Kill() { kill(pid_, SIGKILL); }
    // The raw wait status.
    int Wait()
    {
        int status = -1;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

void Append(const std::string &path, const std::string &line)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

// Waits until n processes wait on the semaphore.
bool WaitersReach(int n)
{
    for (int i = 0; i < 1000; i++) {
        int id = semget(QIRO_BOOT_SEM_KEY, 1, 0);
        if (id >= 0 && semctl(id, 0, GETNCNT) == n)
            return true;
        usleep(10000);
    }
    return false;
}

// The errno with which mounting device as type fails (0 if it mounts).
int MountErrno(const char *device, const char *type)
{
    MakeDirs("/tmp/probe");
    int err = 0;
    if (mount(device, "/tmp/probe", type, MS_SILENT, nullptr) == 0)
        umount("/tmp/probe");
    else
        err = errno;
    rmdir("/tmp/probe");
    return err;
}

union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// A fresh boot-lock semaphore with the given mode and value, in place of
// any earlier one; its id.
int MakeSemaphore(int mode, int value)
{
    int old = semget(QIRO_BOOT_SEM_KEY, 1, 0);
    if (old >= 0)
        semctl(old, 0, IPC_RMID);
    int id = semget(QIRO_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | mode);
    SemArg arg;
    arg.val = value;
    if (id < 0 || semctl(id, 0, SETVAL, arg) != 0)
        return -1;
    return id;
}

// Makes the set's mode bind the calling process as it binds anyone: root
// without CAP_IPC_OWNER.
void DropIpcOwner()
{
    struct __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    if (syscall(SYS_capget, &hdr, data) != 0)
        _exit(100);
    data[CAP_TO_INDEX(CAP_IPC_OWNER)].effective &= ~CAP_TO_MASK(CAP_IPC_OWNER);
    if (syscall(SYS_capset, &hdr, data) != 0)
        _exit(100);
}

// A signal with a handler arrives while the process waits: the wait on the
// semaphore is interrupted (semop is never restarted).
void InterruptSoon()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = [](int) {};
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval it;
    memset(&it, 0, sizeof(it));
    it.it_value.tv_usec = 200000;
    setitimer(ITIMER_REAL, &it, nullptr);
}

// Runs prepare and then op in a child process; op's result as the exit code.
int InChildProcess(const std::function<void()> &prepare, const std::function<int()> &op)
{
    pid_t pid = fork();
    if (pid == 0) {
        prepare();
        _exit(op());
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(BootLock, FirstUserCreatesTheSemaphore)
{
    InstallFlagRecorder flag;
    ASSERT_TRUE(flag.Ok());
    EXPECT_EQ(0, QIROBootSemGet(nullptr));
    EXPECT_EQ(-1, SemValue());

    int id = -1;
    ASSERT_EQ(1, QIROBootSemGet(&id));
    struct semid_ds ds;
    ASSERT_EQ(0, semctl(id, 0, IPC_STAT, &ds));
    EXPECT_EQ(1u, ds.sem_nsems);
    EXPECT_EQ(0666u, ds.sem_perm.mode & 0777);
    EXPECT_EQ(1, SemValue());

    ASSERT_EQ(1, QIROBootLock());
    EXPECT_EQ(0, SemValue());
    EXPECT_EQ("1", flag.Written());
    // Later users open the same set and leave its value alone.
    int again = -1;
    ASSERT_EQ(1, QIROBootSemGet(&again));
    EXPECT_EQ(id, again);
    EXPECT_EQ(0, SemValue());

    EXPECT_EQ(1, QIROBootUnlock());
    EXPECT_EQ(1, SemValue());
    EXPECT_EQ("10", flag.Written());
    EXPECT_EQ(1, QIROBootPartitionsExist());
}

TEST(BootLock, MountsEachPartitionUnderTheLock)
{
    MarkBootPartitions();
    InstallFlagRecorder flag;
    ASSERT_TRUE(flag.Ok());
    struct Case {
        const char *what;
        std::function<int()> mount;
        std::function<int()> umount;
        const char *dir;
        const char *id;
    } cases[] = {
        {"part 1", QIROBootPart1Mount, QIROBootPart1Umount, "/tmp/bootmnt", "qiroboot1"},
        {"part 2", QIROBootPart2Mount, QIROBootPart2Umount, "/tmp/bootmnt", "qiroboot2"},
        {"no device given", [] { return QIROBootPartMount(nullptr, 1); },
         [] { return QIROBootPartMount(nullptr, 0); }, "/tmp/bootmnt", "qiroboot2"},
        {"unmount ignores the device", [] { return QIROBootPartMount("/dev/qiroboot1", 1); },
         [] { return QIROBootPartMount("/dev/nothing", 7); }, "/tmp/bootmnt", "qiroboot1"},
        {"EFI", [] { return QIROBootEfiMount(1); }, [] { return QIROBootEfiMount(0); }, "/boot/efi",
         "qiroboot1"},
    };
    for (const Case &c : cases) {
        RemoveTree(c.dir);
        ASSERT_EQ(0, c.mount()) << c.what;
        EXPECT_EQ(c.id, MountedId(c.dir)) << c.what;
        EXPECT_EQ(0, SemValue()) << c.what;
        EXPECT_EQ(1, flag.Count()) << c.what;
        EXPECT_EQ(0, c.umount()) << c.what;
        EXPECT_EQ("", MountedId(c.dir)) << c.what;
        EXPECT_EQ(1, SemValue()) << c.what;
        EXPECT_EQ(0, flag.Count()) << c.what;
    }
    EXPECT_EQ("1010101010", flag.Written());
}

TEST(BootLock, FailedMountsReleaseEverything)
{
    MarkBootPartitions();
    LoopDevice blank;
    ASSERT_TRUE(blank.Create({"/dev/qiroboot9"}, 4 << 20, ""));
    ASSERT_TRUE(WriteFile("/tmp/file", "not a directory"));
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    InstallFlagRecorder flag;
    ASSERT_TRUE(flag.Ok());

    // Already mounted there: EBUSY, no message, no second type tried.
    ASSERT_TRUE(MountFs("/dev/qiroboot2", "/tmp/bootmnt", "ext2"));
    EXPECT_EQ(-1, QIROBootPart2Mount());
    EXPECT_EQ(1, SemValue());
    EXPECT_EQ("10", flag.Written());
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    ASSERT_TRUE(Unmount("/tmp/bootmnt"));

    // Neither ext2 nor vfat. The message carries the errno of the "vfat"
    // attempt (ENODEV on a kernel without vfat), not that of "ext2".
    const int vfatErrno = MountErrno("/dev/qiroboot9", "vfat");
    EXPECT_EQ(-1, QIROBootPartMount("/dev/qiroboot9", 1));
    EXPECT_EQ(1, SemValue());
    EXPECT_EQ("1010", flag.Written());
    auto lines = log.Find("failed to mount boot device /dev/qiroboot9 /tmp/bootmnt (errno:", kLogErr);
    ASSERT_EQ(1u, lines.size()) << log.Dump();
    EXPECT_EQ(0u, lines[0].text.find("boot/boot_lock.cpp(")) << lines[0].text;
    EXPECT_NE(std::string::npos, lines[0].text.find("(errno:" + std::to_string(vfatErrno) + ")")) << lines[0].text;

    // The mount point cannot be made.
    EXPECT_EQ(-1, QIROBootDevMount("/dev/qiroboot1", "/tmp/file/mnt"));
    EXPECT_TRUE(log.Contains("failed to mkdir.", kLogErr)) << log.Dump();

    // A device path that does not fit is refused, not cut.
    std::string longPath = "/dev/qiroboot1" + std::string(4096, '/');
    EXPECT_EQ(-1, QIROBootPartMount(longPath.c_str(), 1));
    EXPECT_EQ("", MountedId("/tmp/bootmnt"));
    EXPECT_EQ(1, SemValue());
    EXPECT_EQ("1010", flag.Written());

    // The holder finds the partition already unmounted: still released.
    ASSERT_EQ(0, QIROBootPart1Mount());
    ASSERT_TRUE(Unmount("/tmp/bootmnt"));
    EXPECT_EQ(0, QIROBootPart1Umount());
    EXPECT_EQ(1, SemValue());
    EXPECT_EQ("101010", flag.Written());
}

TEST(BootLock, VfatPartitionMounts)
{
    if (ReadFile("/proc/filesystems").find("\tvfat\n") == std::string::npos ||
        access("/sbin/mkfs.vfat", X_OK) != 0)
        GTEST_SKIP() << "no vfat on this machine";
    LoopDevice efi;
    ASSERT_TRUE(efi.Create({"/dev/qiroboot8"}, 16 << 20, "vfat"));
    ASSERT_EQ(0, QIROBootPartMount("/dev/qiroboot8", 1));
    EXPECT_TRUE(WriteFile("/tmp/bootmnt/id", "efi"));
    EXPECT_EQ(0, QIROBootPartMount("/dev/qiroboot8", 0));
    EXPECT_EQ(1, SemValue());
}

TEST(BootLock, InstallFlagFailures)
{
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    struct Case {
        const char *what;
        std::function<void()> breakFlag;
        const char *lockMessage;
        const char *unlockMessage;
    } cases[] = {
        {"entry missing", [] { unlink(kFlag); }, "failed to open /proc/sys/kernel/qiro_install_flag",
         "failed to open /proc/sys/kernel/qiro_install_flag"},
        {"entry refuses writes", [] { unlink(kFlag), (void)!symlink("/dev/full", kFlag); },
         "failed to inc refcnt on /proc/sys/kernel/qiro_install_flag",
         "failed to dec refcnt on /proc/sys/kernel/qiro_install_flag"},
    };
    for (const Case &c : cases) {
        log.Clear();
        ASSERT_TRUE(WriteFile(kFlag, "0"));
        c.breakFlag();
        // Taking fails and holds nothing; the mounts refuse to go ahead,
        // since the release that follows would lift the semaphore to 2.
        EXPECT_EQ(0, QIROBootLock()) << c.what;
        EXPECT_EQ(1, SemValue()) << c.what;
        EXPECT_EQ(-1, QIROBootPart2Mount()) << c.what;
        EXPECT_EQ(-1, QIROBootEfiMount(1)) << c.what;
        EXPECT_EQ("", MountedId("/tmp/bootmnt")) << c.what;
        EXPECT_EQ("", MountedId("/boot/efi")) << c.what;
        EXPECT_EQ(1, SemValue()) << c.what;
        EXPECT_EQ(3u, log.Find(c.lockMessage, kLogErr).size()) << log.Dump();

        // Releasing with a broken entry still frees the semaphore.
        ASSERT_TRUE(WriteFile(kFlag, "0"));
        ASSERT_EQ(1, QIROBootLock()) << c.what;
        c.breakFlag();
        log.Clear();
        EXPECT_EQ(0, QIROBootUnlock()) << c.what;
        EXPECT_EQ(1, SemValue()) << c.what;
        EXPECT_TRUE(log.Contains(c.unlockMessage, kLogErr)) << log.Dump();
    }
}

// A semaphore that cannot be had or operated on: the result and the
// system log's lines, in order, of each operation. "ID" stands for the
// set's id.
TEST(BootLock, SemaphoreFailures)
{
    const int kValueMax = 32767;  // SEMVMX: a release above it fails, ERANGE
    const std::function<void()> noAccess = DropIpcOwner;
    const std::function<void()> nothing = [] {};
    struct Case {
        const char *what;
        int mode;
        int value;
        std::function<void()> prepare;
        std::function<int()> op;
        int result;
        std::vector<std::string> lines;
        const char *flag;  // written to the install-flag entry
    } cases[] = {
        {"take, no access", 0000, 1, noAccess, QIROBootLock, 0, {"QIROBootSemGet fail", "Wait fail"}, ""},
        {"post, no access", 0000, 1, noAccess, QIROBootSemPost, 0, {"QIROBootSemGet fail"}, ""},
        {"release, no access", 0000, 1, noAccess, QIROBootUnlock, 1, {"QIROBootSemGet fail", "Signal fail"}, "0"},
        {"take, wait interrupted", 0666, 0, InterruptSoon, QIROBootLock, 0,
         {"semop fail semid ID errno " + std::to_string(EINTR), "Wait fail"}, ""},
        {"post, at its highest", 0666, kValueMax, nothing, QIROBootSemPost, 0,
         {"semop fail semid ID errno " + std::to_string(ERANGE)}, ""},
        {"release, at its highest", 0666, kValueMax, nothing, QIROBootUnlock, 1,
         {"semop fail semid ID errno " + std::to_string(ERANGE), "Signal fail"}, "0"},
    };
    for (const Case &c : cases) {
        int id = MakeSemaphore(c.mode, c.value);
        ASSERT_GE(id, 0) << c.what;
        InstallFlagRecorder flag;
        ASSERT_TRUE(flag.Ok());
        LogCapture log;
        ASSERT_TRUE(log.Ok());

        EXPECT_EQ(c.result, InChildProcess(c.prepare, c.op)) << c.what;
        std::vector<std::string> want;
        for (std::string line : c.lines) {
            size_t at = line.find("ID");
            if (at != std::string::npos)
                line.replace(at, 2, std::to_string(id));
            want.push_back(line);
        }
        std::vector<std::string> got;
        for (const LogLine &l : log.Lines()) {
            EXPECT_EQ(kLogErr, l.priority) << l.text;
            got.push_back(l.text);
        }
        EXPECT_EQ(want, got) << c.what;
        EXPECT_EQ(c.value, SemValue()) << c.what;
        EXPECT_EQ(c.flag, flag.Written()) << c.what;
    }
    semctl(semget(QIRO_BOOT_SEM_KEY, 1, 0), 0, IPC_RMID);
}

TEST(BootLock, TwoProcessesMountOneAfterTheOther)
{
    MarkBootPartitions();
    InstallFlagRecorder flag;
    ASSERT_TRUE(flag.Ok());
    const std::string order = "/tmp/order";
    Child first({
        [&] { Append(order, QIROBootPart2Mount() == 0 ? "first mounted\n" : "first failed\n"); },
        [&] {
            Append(order, "first unmounts " + MountedId("/tmp/bootmnt") + "\n");
            QIROBootPart2Umount();
        },
    });
    Child second({
        [&] {
            int rc = QIROBootPart1Mount();
            Append(order, "second mounted " + std::to_string(rc) + " " + MountedId("/tmp/bootmnt") + "\n");
        },
        [&] { QIROBootPart1Umount(); },
    });
    ASSERT_TRUE(first.Started() && second.Started());

    ASSERT_TRUE(first.Step());
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(WaitersReach(1));
    EXPECT_FALSE(second.Done(200)); // still waiting for the lock
    ASSERT_TRUE(first.Step());
    ASSERT_TRUE(second.Done());
    ASSERT_TRUE(second.Step());
    EXPECT_EQ("first mounted\nfirst unmounts qiroboot2\nsecond mounted 0 qiroboot1\n", ReadFile(order));
    EXPECT_EQ(0, first.Wait());
    EXPECT_EQ(0, second.Wait());
    EXPECT_EQ(1, SemValue());
    EXPECT_EQ("1010", flag.Written());
}

TEST(BootLock, KilledHolderLeavesTheLockFreeAndTheCountRaised)
{
    InstallFlagRecorder flag;
    ASSERT_TRUE(flag.Ok());
    Child holder({[] { QIROBootPart2Mount(); }, [] { pause(); }});
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(holder.Step());
    EXPECT_EQ(0, SemValue());
    holder.Kill();
    int status = holder.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_EQ(1, SemValue());
    EXPECT_EQ("1", flag.Written());
    // The next process takes the lock at once.
    ASSERT_EQ(1, QIROBootLock());
    EXPECT_EQ(2, flag.Count());
    EXPECT_EQ(1, QIROBootUnlock());
    EXPECT_EQ(1, SemValue());
}

} // namespace
