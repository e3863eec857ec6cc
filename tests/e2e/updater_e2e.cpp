#include "updater_e2e.h"

#include "sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <sstream>

namespace e2e {

const std::string kPatch = qirotest::PatchLayout().dir;
const std::string kVolume = "/volume1";
const std::string kBackup = "/volume1/qirob@ckup";

namespace {

const char kToolDir[] = "/tmp/.qirotest-tools";

std::string BaseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// Makes every fork of this process and of what it runs fail with EAGAIN,
// the error of a full process table. A clone that shares the memory is a
// thread (the sanitizers' leak check starts one at exit) and goes through;
// clone3, whose flags a filter cannot read, answers ENOSYS, so that the C
// library falls back to clone.
bool FailForks()
{
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
    const uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#else
    const uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif
#ifdef __NR_fork
    const uint32_t nrFork = __NR_fork, nrVfork = __NR_vfork;
#else
    // No such calls here: clone, already decided above, stands in.
    const uint32_t nrFork = __NR_clone, nrVfork = __NR_clone;
#endif
    struct sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 7),      // else 9
        /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 7, 0),     // 11
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 2),      // else 7
        /* 5 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, 2, 3),       // 9, else 10
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nrFork, 2, 0),          // 10
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nrVfork, 1, 0),         // 10
        /* 9 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 10 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof(filter) / sizeof(filter[0])), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
#else
    return false;
#endif
}

} // namespace

std::string BuiltUpdater()
{
    return QIRO_UPDATER_PROGRAM;
}

bool BuildPatch(qirotest::PatchLayout layout)
{
    layout.program = BuiltUpdater();
    return qirotest::BuildPatch(layout);
}

Outcome RunUpdater(const std::vector<std::string> &args, const Launch &launch,
                   const std::string &program)
{
    Outcome outcome;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return outcome;
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        std::string argv0 = launch.argv0.empty() ? program : launch.argv0;
        argv.push_back(&argv0[0]);
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        dup2(out[1], 1);
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        if (chdir(launch.startDir.c_str()) != 0)
            _exit(120);
        // Root without these bypasses every permission: drop them from the
        // bounding set, and the program starts without them.
        if (launch.bNoDacOverride && (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                                      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
            _exit(121);
        if (launch.maxFds > 0) {
            struct rlimit rl = {(rlim_t)launch.maxFds, (rlim_t)launch.maxFds};
            if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
                _exit(122);
        }
        if (launch.maxFileSize > 0) {
            struct rlimit rl = {(rlim_t)launch.maxFileSize, (rlim_t)launch.maxFileSize};
            if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &rl) != 0)
                _exit(124);
        }
        if (launch.bForkFails && !FailForks())
            _exit(125);
        execv(program.c_str(), argv.data());
        _exit(123);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return outcome;
    }
    outcome.out = qirotest::ReadFd(out[0]);
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

std::vector<std::string> UpdateLogTexts()
{
    std::vector<std::string> texts;
    std::istringstream in(qirotest::ReadFile("/var/log/qiroupdate.log"));
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return texts;
}

std::string LastProgress()
{
    // Not through a FIFO that a progress recorder left behind: that would
    // wait for a writer.
    struct stat st;
    if (stat("/tmp/update.progress", &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    std::string line = qirotest::ReadFile("/tmp/update.progress");
    size_t second = line.find(':', 2);
    if (line.size() < 3 || line[1] != ':' || second == std::string::npos)
        return "";
    return line.substr(0, second);
}

void ResetProgress()
{
    unlink("/tmp/update.progress");
}

std::map<std::string, std::string> Brief(const std::map<std::string, std::string> &files)
{
    std::map<std::string, std::string> brief;
    for (const auto &f : files)
        brief[f.first] = f.second.substr(0, std::min(f.second.find('\n'), (size_t)24)) + " (" +
                         std::to_string(f.second.size()) + " bytes)";
    return brief;
}

std::map<std::string, std::string> BootBrief()
{
    return Brief(qirotest::BootPartitionFiles());
}

void ClearVolume()
{
    qirotest::RemoveTree("/volume1");
    qirotest::MakeDirs("/volume1");
}

SmallVolume::SmallVolume()
{
    // Room for a patch with the program in it; LeaveFreeKB takes the rest.
    mounted_ = qirotest::MountFs("tmpfs", "/volume1", "tmpfs", 0, "size=256m");
}

SmallVolume::~SmallVolume()
{
    if (mounted_)
        umount2("/volume1", MNT_DETACH);
}

bool SmallVolume::LeaveFreeKB(long long kb)
{
    struct statfs sfs;
    if (!mounted_ || statfs("/volume1", &sfs) != 0)
        return false;
    long long freeKB = (long long)(((unsigned long long)sfs.f_bavail * sfs.f_bsize) >> 10);
    if (freeKB < kb)
        return false;
    int fd = open("/volume1/filler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = freeKB == kb || posix_fallocate(fd, 0, (off_t)(freeKB - kb) << 10) == 0;
    return close(fd) == 0 && ok;
}

long long DecompressNeedKB()
{
    long long kb = 10240;
    std::istringstream in(qirotest::ReadFile(qirotest::PatchLayout().dir + "/VERSION"));
    std::string line;
    while (std::getline(in, line)) {
        for (const char *key : {"extractsize=", "packageextractsize=", "indexdbextractsize=",
                                "qirohdpackimgextractsize="}) {
            if (line.compare(0, strlen(key), key) == 0) {
                std::string value = line.substr(strlen(key));
                value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
                kb += std::stoll(value);
            }
        }
    }
    return kb;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string BoundTool::RealPath(const std::string &tool)
{
    return std::string(kToolDir) + "/" + BaseName(tool) + ".real";
}

BoundTool::BoundTool(const std::string &tool, const std::string &script)
    : tool_(tool), standIn_(std::string(kToolDir) + "/" + BaseName(tool))
{
    const std::string program = qirotest::ReadFile(tool);
    bound_ = !program.empty() && qirotest::WriteFile(RealPath(tool), program, 0755) &&
             qirotest::InstallTool(standIn_, script) &&
             mount(standIn_.c_str(), tool.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

BoundTool::~BoundTool()
{
    if (bound_)
        umount2(tool_.c_str(), MNT_DETACH);  // a stand-in may still be running
    unlink(standIn_.c_str());
    unlink(RealPath(tool_).c_str());
    rmdir(kToolDir);
}

} // namespace e2e
