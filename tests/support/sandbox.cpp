#include "sandbox.h"

#include "loop_device.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>

namespace qirotest {

bool InSandbox()
{
    const char *env = getenv("QIRO_SANDBOX");
    return env != nullptr && strcmp(env, "1") == 0 && access("/run/qiro-sandbox/active", F_OK) == 0 &&
           access("/proc/sys/kernel/qiro_install_flag", F_OK) == 0;
}

bool MakeDirs(const std::string &path, mode_t mode)
{
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        std::string cur = path.substr(0, pos);
        if (cur.empty())
            continue;
        if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool WriteFile(const std::string &path, const std::string &content, mode_t mode)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash)))
        return false;
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = write(fd, content.data(), content.size()) == (ssize_t)content.size();
    ok = fchmod(fd, mode) == 0 && ok;
    return close(fd) == 0 && ok;
}

std::string ReadFile(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return out;
}

std::string ReadFd(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        out.append(buf, (size_t)n);
    }
    return out;
}

bool FileExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void RemoveTree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        DIR *dir = opendir(path.c_str());
        if (dir != nullptr) {
            struct dirent *de;
            while ((de = readdir(dir)) != nullptr) {
                if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
                    continue;
                RemoveTree(path + "/" + de->d_name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string Noise(size_t cb)
{
    static std::mt19937 gen(std::random_device{}());
    std::string s(cb, '\0');
    for (char &c : s)
        c = (char)(gen() & 0xff);
    return s;
}

bool InstallTool(const std::string &path, const std::string &script)
{
    return WriteFile(path, script, 0755);
}

int Run(const std::vector<std::string> &argv, std::string *pOut)
{
    if (argv.empty())
        return -1;
    int fds[2] = {-1, -1};
    if (pOut != nullptr && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (pOut != nullptr)
            dup2(fds[1], 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pOut != nullptr) {
        close(fds[1]);
        *pOut = ReadFd(fds[0]);
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

int RunExitCode(const std::vector<std::string> &argv, std::string *pOut)
{
    int status = Run(argv, pOut);
    if (status < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

LoopDevice::~LoopDevice()
{
    if (fd_ >= 0)
        close(fd_);
}

bool LoopDevice::Create(const std::vector<std::string> &nodes, uint64_t cbSize,
                        const std::string &fsType)
{
    static std::atomic<int> counter{0};
    if (nodes.empty() || fd_ >= 0)
        return false;
    MakeDirs("/tmp/.qiro-images");
    image_ = "/tmp/.qiro-images/image" + std::to_string(getpid()) + "-" +
             std::to_string(counter++) + ".img";
    if (MakeImage(image_, cbSize, fsType) != 0)
        return false;
    for (const std::string &n : nodes) {
        size_t slash = n.rfind('/');
        if (slash != std::string::npos && slash > 0)
            MakeDirs(n.substr(0, slash));
    }
    fd_ = AttachLoop(image_, nodes.data(), (int)nodes.size(), nullptr);
    if (fd_ < 0)
        return false;
    node_ = nodes[0];
    return true;
}

bool MountFs(const std::string &device, const std::string &dir, const std::string &fsType,
             unsigned long flags, const std::string &data)
{
    MakeDirs(dir);
    return mount(device.c_str(), dir.c_str(), fsType.c_str(), flags,
                 data.empty() ? nullptr : data.c_str()) == 0;
}

bool Unmount(const std::string &dir)
{
    return umount2(dir.c_str(), 0) == 0;
}

bool WaitReadable(int fd, int stopFd)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[1].revents != 0)
            return false;
        if ((fds[0].revents & POLLIN) != 0)
            return true;
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return false;
    }
}

std::string PowerCalls()
{
    return ReadFile("/run/qiro-sandbox/power-calls");
}

} // namespace qirotest
