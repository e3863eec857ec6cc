#include "child_process_support.h"

#include "sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qirotest {

std::string InChild(const std::function<std::string()> &fn)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::string("pipe2: ") + strerror(errno);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::string("fork: ") + strerror(errno);
    }
    if (pid == 0) {
        close(fds[0]);
        // A leading mark tells "all checks held" from "no report at all".
        std::string report = "." + fn();
        const char *p = report.data();
        size_t left = report.size();
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            p += n;
            left -= (size_t)n;
        }
        _exit(0);
    }
    close(fds[1]);
    std::string report = ReadFd(fds[0]);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (report.empty())
        return "child ended without a report, wait status " + std::to_string(status);
    return report.substr(1);
}

std::string HelperPath(const std::string &name)
{
    return std::string(QIRO_TEST_BINARY_DIR) + "/helpers/" + name;
}

std::vector<int> OpenFds()
{
    std::vector<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    struct dirent *de;
    while ((de = readdir(dir)) != nullptr) {
        if (de->d_name[0] == '.')
            continue;
        int fd = atoi(de->d_name);
        if (fd != dirfd(dir))
            fds.push_back(fd);
    }
    closedir(dir);
    return fds;
}

bool FdIsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

bool CloseOnExec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC) != 0;
}

static std::function<void()> gForkChildHook;
static pid_t gForkHookParent = -1;

static void RunForkChildHook()
{
    if (gForkChildHook && getppid() == gForkHookParent)
        gForkChildHook();
}

void SetForkChildHook(std::function<void()> hook)
{
    static bool registered = false;
    if (!registered) {
        pthread_atfork(nullptr, nullptr, RunForkChildHook);
        registered = true;
    }
    gForkChildHook = std::move(hook);
    gForkHookParent = getpid();
}

bool DenyForks()
{
#if defined(__x86_64__)
    const unsigned int arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const unsigned int arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    const unsigned int calls[] = {
        __NR_clone,
#ifdef __NR_clone3
        __NR_clone3,
#endif
#ifdef __NR_fork
        __NR_fork,
#endif
#ifdef __NR_vfork
        __NR_vfork,
#endif
    };
    const unsigned char nCalls = sizeof(calls) / sizeof(calls[0]);
    std::vector<struct sock_filter> prog;
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    for (unsigned char i = 0; i < nCalls; i++) {
        // Jump over the remaining tests and the allow to the deny.
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i], (unsigned char)(nCalls - i), 0));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)));
    struct sock_fprog fprog = {(unsigned short)prog.size(), prog.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

bool HeapCanBeExhausted()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

// Private writable memory of the process in bytes (what RLIMIT_DATA limits).
static long DataBytes()
{
    FILE *fp = fopen("/proc/self/status", "re");
    if (fp == nullptr)
        return -1;
    long kb = -1;
    char line[256];
    while (fgets(line, sizeof(line), fp) != nullptr) {
        if (sscanf(line, "VmData: %ld kB", &kb) == 1)
            break;
    }
    fclose(fp);
    return kb < 0 ? -1 : kb * 1024;
}

bool ExhaustHeap(size_t cbKeep)
{
    if (!HeapCanBeExhausted())
        return false;
    long cbData = DataBytes();
    if (cbData < 0)
        return false;
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = (rlim_t)cbData + 256 * 1024;
    if (setrlimit(RLIMIT_DATA, &rl) != 0)
        return false;
    void *keep = cbKeep > 0 ? malloc(cbKeep) : nullptr;
    // Take every free block of every size class, then what the limit still
    // lets the heap grow by; the blocks are never given back. The volatile
    // sink keeps the compiler from dropping allocations nobody uses.
    void *volatile sink;
    for (size_t size = 1 << 20; size > 1024; size /= 2) {
        while ((sink = malloc(size)) != nullptr) {
        }
    }
    for (size_t size = 1024; size > 0; size--) {
        while ((sink = malloc(size)) != nullptr) {
        }
    }
    bool exhausted = (sink = malloc(1)) == nullptr;
    free(keep);
    return exhausted && (cbKeep == 0 || keep != nullptr);
}

// Puts the entry of name into a database file, in place of any earlier one.
static bool SetEntry(const std::string &path, const std::string &name, const std::string &entry)
{
    std::string kept;
    for (const std::string &line : Lines(ReadFile(path))) {
        if (line.compare(0, name.size() + 1, name + ":") != 0)
            kept += line + "\n";
    }
    return WriteFile(path, kept + entry + "\n");
}

bool AddGroup(const std::string &name, gid_t gid, const std::vector<std::string> &members)
{
    std::string line = name + ":x:" + std::to_string(gid) + ":";
    for (size_t i = 0; i < members.size(); i++)
        line += (i > 0 ? "," : "") + members[i];
    return SetEntry("/etc/group", name, line);
}

bool AddUser(const std::string &name, uid_t uid, gid_t gid)
{
    return SetEntry("/etc/passwd", name, name + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) +
                                         "::/nonexistent:/usr/sbin/nologin");
}

bool InstallHelperAs(const std::string &helper, const std::string &path, uid_t uid, gid_t gid)
{
    std::string program = ReadFile(HelperPath(helper));
    return !program.empty() && WriteFile(path, program, 0755) && chown(path.c_str(), uid, gid) == 0 &&
           chmod(path.c_str(), 0755) == 0;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

void ChildProcessTest::SetUp()
{
    for (int fd : OpenFds()) {
        if (fd > 2)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

void ChildProcessTest::TearDown()
{
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) != 0) {
        if (pid < 0) {
            EXPECT_EQ(ECHILD, errno) << strerror(errno);
            return;
        }
        ADD_FAILURE() << "child " << pid << " was left behind (wait status " << status << ")";
    }
    ADD_FAILURE() << "a child is still running";
}

} // namespace qirotest
