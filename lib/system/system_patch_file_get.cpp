// The plain files of an unpacked patch, less those the updater places itself.
#include "qirosystem.h"

#include <dirent.h>
#include <string.h>
#include <syslog.h>

namespace {

const int kCbSlot = 64;

// Archives, checksum file and flash image: the updater treats them apart.
const char kExcluded[][kCbSlot] = {
    "hda1.tgz",
    "indexdb.txz",
    "qirohdpack_img.txz",
    "checksum.qiro",
    "RedBoot.msys",
};

bool IsExcluded(const char *szName)
{
    for (const char *ex : kExcluded) {
        if (strcmp(szName, ex) == 0)
            return true;
    }
    return false;
}

} // namespace

int QIROSystemPatchFileGet(const char *directory, char rgszPathInfo[][64], int cbPathInfo,
                           int *count)
{
    if (directory == NULL || rgszPathInfo == NULL || count == NULL || cbPathInfo <= 0) {
        syslog(LOG_ERR, "%s:%d parameter cannot be NULL", __FILE__, __LINE__);
        return -1;
    }
    DIR *dir = opendir(directory);
    if (dir == NULL) {
        syslog(LOG_ERR, "%s:%d failed to open %s directory", __FILE__, __LINE__, directory);
        return -5;
    }
    // A partial last slot cannot hold a name safely: use whole slots only.
    const int nSlots = cbPathInfo / kCbSlot;
    int rc = 0;
    *count = 0;
    struct dirent *ent;
    while ((ent = readdir(dir)) != NULL) {
        if (ent->d_type != DT_REG || IsExcluded(ent->d_name))
            continue;
        // Cut, the name would stand for another file or for none at all.
        if (strlen(ent->d_name) >= (size_t)kCbSlot) {
            syslog(LOG_ERR, "%s:%d file name too long for rgszPathInfo[][], left out: %s",
                   __FILE__, __LINE__, ent->d_name);
            continue;
        }
        if (*count >= nSlots) {
            syslog(LOG_ERR, "%s:%d not enough space for rgszPathInfo[][]", __FILE__, __LINE__);
            rc = -7;
            break;
        }
        strcpy(rgszPathInfo[*count], ent->d_name);
        (*count)++;
    }
    closedir(dir);
    return rc;
}
