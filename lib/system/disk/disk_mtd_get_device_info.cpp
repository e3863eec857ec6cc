// Geometry of a flash (MTD) partition.
#include "qirosystem.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

int QIROMTDGetDeviceInfo(const char *szDevPath, struct mtd_info_user *pInfo, int cbInfo)
{
    static const char kFunc[] = "QIROMTDGetDeviceInfo";

    if (pInfo == NULL || szDevPath == NULL || cbInfo < (int)sizeof(struct mtd_info_user)) {
        syslog(LOG_ERR, "%s(%d): parameter error", kFunc, __LINE__);
        return -1;
    }
    memset(pInfo, 0, cbInfo);

    int fd = open(szDevPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", kFunc, __LINE__, errno);
        return -1;
    }
    int ret = 0;
    if (ioctl(fd, MEMGETINFO, pInfo) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", kFunc, __LINE__, errno);
        ret = -1;
    }
    close(fd);
    return ret;
}
