#include "loop_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qirotest {

static int RunMkfs(const std::string &fsType, const std::string &image)
{
    std::string prog = "mkfs." + fsType;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int nul = open("/dev/null", O_WRONLY);
        if (nul >= 0) {
            dup2(nul, 1);
            close(nul);
        }
        // Debian keeps mkfs in /sbin, which a plain user PATH may lack.
        setenv("PATH", "/usr/sbin:/sbin:/usr/bin:/bin", 1);
        execlp(prog.c_str(), prog.c_str(), "-q", "-F", image.c_str(), (char *)NULL);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : -1;
}

int MakeImage(const std::string &image, uint64_t cbSize, const std::string &fsType)
{
    int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    int rc = ftruncate(fd, (off_t)cbSize);
    close(fd);
    if (rc != 0)
        return -1;
    if (!fsType.empty())
        return RunMkfs(fsType, image);
    return 0;
}

// Opens loop device minor through a node of our own beside the first
// requested node, so that nothing depends on the machine's /dev.
static int OpenLoopMinor(int minor, const std::string &scratchNode)
{
    unlink(scratchNode.c_str());
    if (mknod(scratchNode.c_str(), S_IFBLK | 0600, makedev(7, minor)) != 0)
        return -1;
    int fd = open(scratchNode.c_str(), O_RDWR | O_CLOEXEC);
    unlink(scratchNode.c_str());
    return fd;
}

int AttachLoop(const std::string &image, const std::string *nodes, int nNodes, int *pMinor)
{
    if (nNodes < 1)
        return -1;
    int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0)
        return -1;
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0) {
        close(backing);
        return -1;
    }

    std::string scratch = nodes[0] + ".attach";
    int dev = -1;
    int minor = -1;
    // Other sandboxes attach at the same time: a device found free can be
    // taken before we configure it, so try again with the next free one.
    for (int attempt = 0; attempt < 64 && dev < 0; attempt++) {
        minor = ioctl(ctl, LOOP_CTL_GET_FREE);
        if (minor < 0)
            break;
        int fd = OpenLoopMinor(minor, scratch);
        if (fd < 0) {
            usleep(10000);
            continue;
        }
        struct loop_config cfg;
        memset(&cfg, 0, sizeof(cfg));
        cfg.fd = (uint32_t)backing;
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        snprintf((char *)cfg.info.lo_file_name, sizeof(cfg.info.lo_file_name), "%s", image.c_str());
        if (ioctl(fd, LOOP_CONFIGURE, &cfg) == 0) {
            dev = fd;
            break;
        }
        close(fd);
        usleep(1000 * (attempt + 1));
    }
    close(ctl);
    close(backing);
    if (dev < 0)
        return -1;

    for (int i = 0; i < nNodes; i++) {
        unlink(nodes[i].c_str());
        if (mknod(nodes[i].c_str(), S_IFBLK | 0660, makedev(7, minor)) != 0) {
            close(dev);
            return -1;
        }
    }
    if (pMinor != NULL)
        *pMinor = minor;
    return dev;
}

} // namespace qirotest
