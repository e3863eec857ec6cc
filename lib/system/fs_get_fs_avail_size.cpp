// Free space of the file system that holds a path.
#include "qirosystem.h"

#include <stdint.h>
#include <sys/statfs.h>
#include <syslog.h>

uint64_t QIROFSGetFSAvailSize(const char *szPath)
{
    if (szPath == NULL) {
        syslog(LOG_ERR, "%s(%d)bad parameter", __FILE__, __LINE__);
        return 0;
    }
    struct statfs st;
    if (statfs(szPath, &st) != 0)
        return 0;
    return (uint64_t)st.f_bavail * (uint64_t)st.f_bsize;
}
