// qiro-sandbox: runs a command inside a disposable appliance.
//
//   qiro-sandbox [--bind DIR]... [--] COMMAND [ARG]...
//
// The command runs as root in private mount, IPC and PID namespaces. Its
// root is an overlay of the machine's root with a tmpfs upper layer, so
// every write lands in memory and vanishes with the sandbox. Inside:
//   - /tmp, /run, /var/log are empty tmpfs; the appliance directories
//     (/etc.defaults, /var/packages, /usr/qiro, /volume1, /initrd) are empty;
//   - /proc is the sandbox's own, /proc/sys/kernel a tmpfs with the
//     appliance's kernel entries as plain files;
//   - /dev is a small tmpfs: null, zero, full, random, urandom, tty,
//     loop-control, fuse, a private devpts, and the loop devices
//     /dev/qiroboot1, /dev/qiroboot2 (ext2) and /dev/md0 (ext4);
//   - CAP_SYS_BOOT is gone from the bounding set and the power commands
//     (/sbin/reboot, halt, poweroff, shutdown) only record their calls in
//     /run/qiro-sandbox/power-calls;
//   - each DIR given with --bind is the machine's own, read-only, at the
//     same path (the build and source trees, so the tests can be found).
// The exit status is the command's (128 + signal when a signal ended it).

#include "loop_device.h"
#include "sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <string>
#include <vector>

namespace {

const char *const kStaging = "/tmp";  // tmpfs of the runner, hidden afterwards
pid_t gRunnerPid = 0;
const char *const kRoot = "/tmp/root";

void Die(const char *what)
{
    fprintf(stderr, "qiro-sandbox: %s: %s\n", what, strerror(errno));
    _exit(125);
}

void DieMsg(const std::string &msg)
{
    fprintf(stderr, "qiro-sandbox: %s\n", msg.c_str());
    _exit(125);
}

void MkdirP(const std::string &path)
{
    if (!qirotest::MakeDirs(path))
        Die(("mkdir " + path).c_str());
}

void Mount(const char *src, const std::string &dst, const char *type, unsigned long flags,
           const char *data)
{
    if (mount(src, dst.c_str(), type, flags, data) != 0)
        Die(("mount " + dst).c_str());
}

void WriteFile(const std::string &path, const std::string &content, mode_t mode)
{
    if (!qirotest::WriteFile(path, content, mode))
        Die(("write " + path).c_str());
}

void MakeNodeLike(const std::string &hostPath, const std::string &dst)
{
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0)
        return;  // the machine lacks it; so does the sandbox
    if (mknod(dst.c_str(), st.st_mode, st.st_rdev) != 0)
        Die(("mknod " + dst).c_str());
    chmod(dst.c_str(), st.st_mode & 07777);
}

void SetupDev(const std::string &root)
{
    std::string dev = root + "/dev";
    Mount("tmpfs", dev, "tmpfs", MS_NOSUID, "mode=0755");
    for (const char *name : {"null", "zero", "full", "random", "urandom", "tty", "loop-control",
                             "fuse"})
        MakeNodeLike(std::string("/dev/") + name, dev + "/" + name);
    MkdirP(dev + "/pts");
    Mount("devpts", dev + "/pts", "devpts", MS_NOSUID | MS_NOEXEC,
          "newinstance,ptmxmode=0666,mode=0620");
    if (symlink("pts/ptmx", (dev + "/ptmx").c_str()) != 0)
        Die("symlink ptmx");
    MkdirP(dev + "/shm");
    Mount("tmpfs", dev + "/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    const char *links[][2] = {{"/proc/self/fd", "fd"},
                              {"/proc/self/fd/0", "stdin"},
                              {"/proc/self/fd/1", "stdout"},
                              {"/proc/self/fd/2", "stderr"}};
    for (auto &l : links) {
        if (symlink(l[0], (dev + "/" + l[1]).c_str()) != 0)
            Die("symlink /dev");
    }
}

void SetupKernelEntries(const std::string &root)
{
    std::string kernel = root + "/proc/sys/kernel";
    // Keep the few generic entries that ordinary tools read.
    const char *keep[] = {"hostname", "ostype", "osrelease", "ngroups_max", "pid_max",
                          "cap_last_cap", "domainname"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char *name : keep)
        saved.emplace_back(name, qirotest::ReadFile(kernel + "/" + name));
    Mount("tmpfs", kernel, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755");
    for (auto &kv : saved)
        WriteFile(kernel + "/" + kv.first, kv.second, 0644);
    WriteFile(kernel + "/qiro_hw_version", "SANDBOX-HW\n", 0644);
    WriteFile(kernel + "/qiro_install_flag", "0", 0644);
}

const char kPowerStandIn[] =
    "#!/bin/sh\n"
    "# Sandbox stand-in: records the call, never stops anything.\n"
    "mkdir -p /run/qiro-sandbox\n"
    "echo \"${0##*/} $*\" >> /run/qiro-sandbox/power-calls\n"
    "exit 0\n";

void SetupApplianceFiles(const std::string &root)
{
    for (const char *dir : {"/etc.defaults", "/var/packages", "/usr/qiro", "/volume1", "/initrd"})
        MkdirP(root + dir);
    for (const char *tool : {"reboot", "halt", "poweroff", "shutdown"})
        WriteFile(root + "/sbin/" + tool, kPowerStandIn, 0755);
    MkdirP(root + "/run/qiro-sandbox");
    WriteFile(root + "/run/qiro-sandbox/active", "1\n", 0644);
}

struct Disk {
    const char *node;
    uint64_t cbSize;
    const char *fsType;
};

// The appliance's block devices: the two boot partitions and the system
// partition. Descriptors stay open in the sandbox's init process.
std::vector<int> SetupDisks(const std::string &root)
{
    const Disk disks[] = {
        {"/dev/qiroboot1", 32ull << 20, "ext2"},
        {"/dev/qiroboot2", 32ull << 20, "ext2"},
        {"/dev/md0", 128ull << 20, "ext4"},
    };
    std::vector<int> fds;
    MkdirP(std::string(kStaging) + "/images");
    for (const Disk &d : disks) {
        std::string base = std::string(d.node).substr(5);
        // The runner's pid in the name tells this sandbox's devices apart
        // in the machine's view (/sys/block/loop*/loop/backing_file).
        std::string image = std::string(kStaging) + "/images/" + std::to_string(gRunnerPid) + "." +
                            base + ".img";
        if (qirotest::MakeImage(image, d.cbSize, d.fsType) != 0)
            DieMsg("cannot make image for " + std::string(d.node));
        std::string node = root + d.node;
        int minor = -1;
        int fd = qirotest::AttachLoop(image, &node, 1, &minor);
        if (fd < 0)
            Die(("attach loop device for " + std::string(d.node)).c_str());
        std::string loopNode = root + "/dev/loop" + std::to_string(minor);
        if (mknod(loopNode.c_str(), S_IFBLK | 0660, makedev(7, minor)) != 0 && errno != EEXIST)
            Die("mknod loop");
        fds.push_back(fd);
    }
    return fds;
}

pid_t gChild = -1;

void Forward(int sig)
{
    if (gChild > 0)
        kill(gChild, sig);
}

int StatusToExit(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 125;
}

// Runs as PID 1 of the sandbox: builds it, starts the command, reaps.
int SandboxInit(const std::vector<std::string> &binds, char **argv)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        Die("prctl");

    // Keep handles on the directories to bind before the staging tmpfs
    // can hide them (they may live under the machine's /tmp).
    std::vector<int> bindFds;
    for (const std::string &b : binds) {
        int fd = open(b.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            Die(("open " + b).c_str());
        bindFds.push_back(fd);
    }
    char cwdBuf[4096];
    std::string cwd = getcwd(cwdBuf, sizeof(cwdBuf)) ? cwdBuf : "/";

    Mount("tmpfs", kStaging, "tmpfs", 0, "mode=0700");
    std::string root = kRoot;
    for (const char *d : {"/tmp/upper", "/tmp/work", "/tmp/root"})
        MkdirP(d);
    Mount("overlay", root, "overlay", 0, "lowerdir=/,upperdir=/tmp/upper,workdir=/tmp/work");

    Mount("proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, NULL);
    SetupKernelEntries(root);
    Mount("/sys", root + "/sys", NULL, MS_BIND | MS_REC, NULL);
    Mount(NULL, root + "/sys", NULL, MS_BIND | MS_REMOUNT | MS_RDONLY, NULL);
    SetupDev(root);
    for (const char *dir : {"/tmp", "/run", "/var/log"}) {
        MkdirP(root + dir);
        Mount("tmpfs", root + dir, "tmpfs", MS_NOSUID | MS_NODEV,
              strcmp(dir, "/tmp") == 0 ? "mode=1777" : "mode=0755");
    }
    SetupApplianceFiles(root);
    std::vector<int> diskFds = SetupDisks(root);

    for (size_t i = 0; i < binds.size(); i++) {
        std::string dst = root + binds[i];
        MkdirP(dst);
        std::string src = "/proc/self/fd/" + std::to_string(bindFds[i]);
        // The runner's own /proc still shows the machine's view here.
        Mount(src.c_str(), dst, NULL, MS_BIND | MS_REC, NULL);
        Mount(NULL, dst, NULL, MS_BIND | MS_REMOUNT | MS_RDONLY, NULL);
        close(bindFds[i]);
    }

    if (chdir(root.c_str()) != 0)
        Die("chdir root");
    if (syscall(SYS_pivot_root, ".", ".") != 0)
        Die("pivot_root");
    if (umount2(".", MNT_DETACH) != 0)
        Die("umount old root");
    if (chdir(cwd.c_str()) != 0 && chdir("/") != 0)
        Die("chdir");

    // Nothing inside may stop the machine.
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_BOOT, 0, 0, 0) != 0)
        Die("drop CAP_SYS_BOOT");
    setenv("QIRO_SANDBOX", "1", 1);

    gChild = fork();
    if (gChild < 0)
        Die("fork");
    if (gChild == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execvp(argv[0], argv);
        fprintf(stderr, "qiro-sandbox: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    signal(SIGINT, Forward);
    signal(SIGTERM, Forward);
    signal(SIGHUP, Forward);

    int exitCode = 125;
    for (;;) {
        int status = 0;
        pid_t pid = wait(&status);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (pid == gChild) {
            exitCode = StatusToExit(status);
            break;
        }
    }
    // Returning ends the namespace: the kernel kills what is left, the
    // mounts go, and the loop devices clear themselves.
    for (int fd : diskFds)
        close(fd);
    return exitCode;
}

void Usage()
{
    fprintf(stderr, "usage: qiro-sandbox [--bind DIR]... [--] COMMAND [ARG]...\n");
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> binds;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a == "--bind" && i + 1 < argc) {
            char resolved[4096];
            if (realpath(argv[++i], resolved) == NULL) {
                fprintf(stderr, "qiro-sandbox: %s: %s\n", argv[i], strerror(errno));
                return 2;
            }
            binds.push_back(resolved);
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            Usage();
        break;
    }
    if (i >= argc)
        Usage();
    if (geteuid() != 0) {
        fprintf(stderr, "qiro-sandbox: must run as root\n");
        return 2;
    }

    gRunnerPid = getpid();
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWPID) != 0)
        Die("unshare");
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
        Die("make mounts private");

    pid_t init = fork();
    if (init < 0)
        Die("fork");
    if (init == 0)
        _exit(SandboxInit(binds, argv + i));

    signal(SIGINT, SIG_IGN);  // the sandbox's init forwards it to the command
    int status = 0;
    while (waitpid(init, &status, 0) < 0) {
        if (errno != EINTR)
            Die("waitpid");
    }
    return StatusToExit(status);
}
