// The block device that holds the system partition.
#include "qirosystem.h"

#include <stdio.h>
#include <syslog.h>

int QIRODiskSysDevicePathGet(char *szDevPath, int cbDevPath)
{
    if (szDevPath == NULL || cbDevPath <= 0) {
        syslog(LOG_ERR, "%s:%d out put szDevPath can not be NULL and path length can't be zero",
               __FILE__, __LINE__);
        return -1;
    }
    // RAID platforms keep the system on the software RAID device; the others
    // on the first partition of the first disk.
    if (QKITConfSupportRaid())
        snprintf(szDevPath, cbDevPath, "%s", "/dev/md0");
    else
        snprintf(szDevPath, cbDevPath, "%s/%sa1", "/dev", "sd");
    return 0;
}
