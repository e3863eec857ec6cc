#include "system_disk.h"

#include "sandbox.h"

#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qirotest {

namespace {

const char *const kSfdiskDir = "/run/qiro-sfdisk";

// Arguments: -l -uS -N<n> <disk>. The disk's name without "/dev/" and the
// partition number select the answer.
const char *const kSfdiskStandIn =
    "#!/bin/sh\n"
    "echo \"$*\" >> /run/qiro-sfdisk/calls\n"
    "n=${3#-N}\n"
    "f=\"/run/qiro-sfdisk/${4##*/}.$n\"\n"
    "[ -f \"$f\" ] && cat \"$f\"\n"
    "exit 0\n";

} // namespace

bool InstallSfdisk()
{
    RemoveTree(kSfdiskDir);
    return MakeDirs(kSfdiskDir) && InstallTool("/sbin/sfdisk", kSfdiskStandIn);
}

bool SetSfdiskOutput(const std::string &disk, int partNo, const std::string &text)
{
    return WriteFile(std::string(kSfdiskDir) + "/" + disk + "." + std::to_string(partNo), text);
}

std::string SfdiskCalls()
{
    return ReadFile(std::string(kSfdiskDir) + "/calls");
}

std::string PartitionLine(const std::string &device, unsigned long start, unsigned long sectors,
                          const std::string &id)
{
    char szLine[256];
    snprintf(szLine, sizeof(szLine), "%-12s %10lu %10lu %10lu  %s  Linux\n", device.c_str(), start,
             start + sectors - 1, sectors, id.c_str());
    return szLine;
}

bool WritePlatformConf(const std::string &unique, bool bRaid)
{
    std::string conf = "unique=\"" + unique + "\"\n";
    if (bRaid)
        conf += "supportraid=\"yes\"\n";
    return WriteFile("/etc.defaults/qiroinfo.conf", conf);
}

bool HiddenMountTable::Hide()
{
    std::string node = "/tmp/.no-mounts-" + std::to_string(getpid());
    unlink(node.c_str());
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        return false;
    std::string path = "/proc/" + std::to_string(getpid()) + "/mounts";
    if (mount(node.c_str(), path.c_str(), NULL, MS_BIND, NULL) != 0)
        return false;
    path_ = path;
    FILE *fp = fopen("/proc/mounts", "r");
    if (fp != NULL)
        fclose(fp);
    return fp == NULL;
}

HiddenMountTable::~HiddenMountTable()
{
    if (!path_.empty())
        umount(path_.c_str());
}

long InChild(const std::function<long()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1000;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1000;
    }
    if (pid == 0) {
        close(fds[0]);
        long result = fn();
        bool ok = write(fds[1], &result, sizeof(result)) == (ssize_t)sizeof(result);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    long result = -1000;
    if (read(fds[0], &result, sizeof(result)) != (ssize_t)sizeof(result))
        result = -1000;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return result;
}

} // namespace qirotest
