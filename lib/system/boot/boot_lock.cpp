#include "qirosystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The device path of a boot-partition mount must fit this buffer; a longer
// one is refused, since a cut path may name another device.
const size_t kDevicePathSize = 4096;

union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// One operation on the boot-lock semaphore: -1 takes (waiting while it is
// held), +1 releases. SEM_UNDO makes the kernel give the lock back when its
// holder ends without releasing it.
int BootSemOp(short op)
{
    int semId = -1;
    if (!QIROBootSemGet(&semId)) {
        syslog(LOG_ERR, "QIROBootSemGet fail\n");
        return 0;
    }
    struct sembuf sop;
    sop.sem_num = 0;
    sop.sem_op = op;
    sop.sem_flg = SEM_UNDO;
    if (semop(semId, &sop, 1) != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        return 0;
    }
    return 1;
}

// Writes "1" (raise) or "0" (lower) to the kernel's install-flag count.
bool InstallFlagWrite(char value)
{
    int fd = open(QIRO_INSTALL_FLAG_PATH, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): failed to open %s", __FILE__, __LINE__, QIRO_INSTALL_FLAG_PATH);
        return false;
    }
    bool ok = QKITProcWrite(fd, &value, 1) == 1;
    if (!ok) {
        if (value == '1')
            syslog(LOG_ERR, "%s(%d): failed to inc refcnt on %s", __FILE__, __LINE__,
                   QIRO_INSTALL_FLAG_PATH);
        else
            syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", __FILE__, __LINE__,
                   QIRO_INSTALL_FLAG_PATH);
    }
    close(fd);
    return ok;
}

// A mount point held open as the directory itself (not a link to one), and
// the path through which mount(2) reaches exactly that directory.
class MountPoint {
public:
    explicit MountPoint(const char *szPath)
    {
        fd_ = open(szPath, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode))
            snprintf(szPath_, sizeof(szPath_), "/proc/self/fd/%d", fd_);
    }
    ~MountPoint()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    MountPoint(const MountPoint &) = delete;
    MountPoint &operator=(const MountPoint &) = delete;

    bool Ok() const { return szPath_[0] != '\0'; }
    const char *Path() const { return szPath_; }

private:
    int fd_ = -1;
    char szPath_[32] = "";
};

// Takes the lock and mounts szDevice at szMountPoint, or unmounts it and
// releases the lock. A mount without the lock is refused: the release that
// answers it would lift the semaphore above 1 and let two holders in.
int BootMount(const char *szDevice, const char *szMountPoint, int doMount)
{
    if (doMount != 1) {
        // A link put in place of the mount point must not take down the
        // file system that it leads to.
        umount2(szMountPoint, UMOUNT_NOFOLLOW);
        QIROBootUnlock();
        return 0;
    }
    if (!QIROBootLock())
        return -1;
    if (QIROBootDevMount(szDevice, szMountPoint) != 0) {
        QIROBootUnlock();
        return -1;
    }
    return 0;
}

} // namespace

int QIROBootPartitionsExist(void)
{
    return 1;
}

int QIROBootSemGet(int *pSemId)
{
    if (pSemId == nullptr)
        return 0;
    int semId = semget(QIRO_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (semId >= 0) {
        // The creator alone makes the lock free; whoever opened the set
        // meanwhile waits for this.
        SemArg arg;
        arg.val = 1;
        if (semctl(semId, 0, SETVAL, arg) != 0) {
            // A set left at 0 would make every later taker wait forever.
            semctl(semId, 0, IPC_RMID);
            return 0;
        }
        *pSemId = semId;
        return 1;
    }
    if (errno != EEXIST)
        return 0;
    semId = semget(QIRO_BOOT_SEM_KEY, 1, 0666);
    if (semId < 0)
        return 0;
    *pSemId = semId;
    return 1;
}

int QIROBootLock(void)
{
    if (!BootSemOp(-1)) {
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!QIROBootPartitionsExist())
        return 1;
    if (!InstallFlagWrite('1')) {
        QIROBootSemPost();
        return 0;
    }
    return 1;
}

int QIROBootSemPost(void)
{
    return BootSemOp(1);
}

int QIROBootUnlock(void)
{
    int result = 1;
    if (QIROBootPartitionsExist() == 1 && !InstallFlagWrite('0'))
        result = 0;
    if (!QIROBootSemPost())
        syslog(LOG_ERR, "Signal fail");
    return result;
}

int QIROBootDevMount(const char *szDevice, const char *szMountPoint)
{
    if (QKITProcExec("/bin/mkdir", "-p", szMountPoint, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", __FILE__, __LINE__);
        return -1;
    }
    // The mount point lies in /tmp, where anyone may have put a link first:
    // only a real directory is taken, and the mount goes onto the directory
    // opened here, so that nothing swapped in meanwhile redirects it.
    MountPoint dir(szMountPoint);
    if (!dir.Ok()) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", __FILE__, __LINE__);
        return -1;
    }
    if (mount(szDevice, dir.Path(), "ext2", MS_SILENT, nullptr) == 0)
        return 0;
    // Already mounted: another type would fail the same way.
    if (errno == EBUSY)
        return -1;
    if (mount(szDevice, dir.Path(), "vfat", MS_SILENT, nullptr) == 0)
        return 0;
    if (errno != EBUSY)
        syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", __FILE__, __LINE__,
               szDevice, szMountPoint, errno);
    return -1;
}

int QIROBootPartMount(const char *szDevice, int doMount)
{
    if (szDevice == nullptr)
        szDevice = QIRO_BOOT_PART2_DEVICE;
    if (doMount == 1 && strnlen(szDevice, kDevicePathSize) == kDevicePathSize) {
        syslog(LOG_ERR, "%s(%d): boot device path too long", __FILE__, __LINE__);
        return -1;
    }
    return BootMount(szDevice, QIRO_BOOT_MOUNT_POINT, doMount);
}

int QIROBootPart1Mount(void)
{
    return QIROBootPartMount(QIRO_BOOT_PART1_DEVICE, 1);
}

int QIROBootPart1Umount(void)
{
    return QIROBootPartMount(QIRO_BOOT_PART1_DEVICE, 0);
}

int QIROBootPart2Mount(void)
{
    return QIROBootPartMount(QIRO_BOOT_PART2_DEVICE, 1);
}

int QIROBootPart2Umount(void)
{
    return QIROBootPartMount(QIRO_BOOT_PART2_DEVICE, 0);
}

int QIROBootEfiMount(int doMount)
{
    return BootMount(QIRO_BOOT_PART1_DEVICE, QIRO_BOOT_EFI_MOUNT_POINT, doMount);
}
