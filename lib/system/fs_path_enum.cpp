// Mount points from the mount table, filtered by prefix and state.
#include "fs_mount_table.h"
#include "qirosystem.h"

#include <string.h>
#include <syslog.h>

namespace {

bool PassesFilter(const FS_PATH_FILTER *pFilter, const struct mntent *ent)
{
    if (pFilter == NULL)
        return true;
    // A plain string prefix: "/volume" also takes "/volumeUSB1".
    if (pFilter->szPrefix != NULL &&
        strncmp(ent->mnt_dir, pFilter->szPrefix, strlen(pFilter->szPrefix)) != 0)
        return false;
    if (pFilter->flags == 0)
        return true;
    if ((pFilter->flags & FS_PATH_FILTER_RW) && strncmp(ent->mnt_opts, "rw", 2) == 0)
        return true;
    return (pFilter->flags & FS_PATH_FILTER_RO) && strncmp(ent->mnt_opts, "ro", 2) == 0;
}

} // namespace

int QIROFSPathEnum(const FS_PATH_FILTER *pFilter, QKIT_LIST **ppList)
{
    if (ppList == NULL || *ppList == NULL) {
        syslog(LOG_DEBUG, "%s:%d bad parameter", __FILE__, __LINE__);
        return -1;
    }
    FsMountTable table;
    if (!table.IsOpen()) {
        syslog(LOG_DEBUG, "%s:%d Failed to open /proc/mounts, errno=%m", __FILE__, __LINE__);
        return -1;
    }
    const struct mntent *ent;
    while ((ent = table.Next()) != NULL) {
        if (!PassesFilter(pFilter, ent))
            continue;
        // A list short of a mount point would pass for the whole table.
        if (QKITListAppend(ppList, ent->mnt_dir) < 0)
            return -1;
    }
    return 0;
}
