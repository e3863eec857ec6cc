// FS_INFO records of mount points, from the mount table and statfs.
#include "fs_mount_table.h"
#include "qirosystem.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <syslog.h>

namespace {

struct MagicCode {
    uint64_t magic;
    int32_t fsType;
};

// statfs magic numbers (the kernel's) and their type codes. ext4 and
// GlusterFS are told by the mount type instead, since ext4 shares the
// ext2/ext3 magic and GlusterFS is plain FUSE to statfs.
const MagicCode kMagicCodes[] = {
    {0x4D44, 0},      // FAT
    {0xEF53, 1},      // ext2, ext3
    {0x01021994, 1},  // tmpfs
    {0x9123683E, 3},  // Btrfs
    {0x2FC12FC1, 4},  // ZFS
    {0x5346544E, 5},  // NTFS
    {0x65735546, 5},  // FUSE
    {0xFF534D42, 6},  // CIFS
    {0x482B, 7},      // HFS+
    {0x9660, 8},      // ISO 9660
    {0x15013346, 9},  // UDF
    {0x24051905, 11}, // UBIFS
    {0x61756673, 13}, // AUFS
    {0x6969, 14},     // NFS
    {0x2011BAB0, 18}, // exFAT
};

// The type code of a mount, or -1 when its file system has none.
int32_t FsTypeCode(const char *szMountType, uint64_t magic)
{
    if (strcmp(szMountType, "ext4") == 0)
        return 2;
    if (strcmp(szMountType, "fuse.glusterfs") == 0)
        return 10;
    for (const MagicCode &m : kMagicCodes) {
        if (m.magic == magic)
            return m.fsType;
    }
    return -1;
}

enum BuildResult { kBuilt, kDropped, kOutOfMemory };

// The record of mount point szPath (a list item) from its table entry.
BuildResult BuildRecord(const char *szPath, const struct mntent *ent, FS_INFO **ppInfo)
{
    FS_INFO *info = (FS_INFO *)calloc(1, sizeof(FS_INFO));
    if (info == NULL) {
        syslog(LOG_ERR, "%s:%d Failed to calloc for %s", __FILE__, __LINE__, szPath);
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return kOutOfMemory;
    }
    snprintf(info->szMountPath, sizeof(info->szMountPath), "%s", szPath);
    snprintf(info->szDevice, sizeof(info->szDevice), "%s", ent->mnt_fsname);
    info->mountState =
        (strncmp(ent->mnt_opts, "ro", 2) == 0 || strstr(ent->mnt_opts, "corrupt") != NULL) ? 2 : 1;

    // The whole path, not the copy in the record: a mount point longer
    // than the field would otherwise be measured somewhere else.
    struct statfs st;
    if (statfs(szPath, &st) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to statfs %s", __FILE__, __LINE__, info->szMountPath);
        free(info);
        return kDropped;
    }
    info->fsType = FsTypeCode(ent->mnt_type, (uint64_t)st.f_type);
    if (info->fsType < 0) {
        free(info);
        return kDropped;
    }
    info->availBytes = (uint64_t)st.f_bavail * (uint64_t)st.f_bsize;
    info->totalBytes = (uint64_t)st.f_blocks * (uint64_t)st.f_bsize;
    info->freeInodes = (uint64_t)st.f_ffree;
    info->totalInodes = (uint64_t)st.f_files;
    *ppInfo = info;
    return kBuilt;
}

void FreeAll(FS_INFO **rgpInfo, int n)
{
    for (int i = 0; i < n; i++)
        FSInfoFree(rgpInfo[i]);
    free(rgpInfo);
}

} // namespace

int FSInfoGetAll(const QKIT_LIST *pList, FS_INFO ***prgpFSInfo)
{
    if (pList == NULL || prgpFSInfo == NULL) {
        syslog(LOG_ERR, "%s:%d null input found in FSInfoGetAll()", __FILE__, __LINE__);
        if (prgpFSInfo != NULL)
            *prgpFSInfo = NULL;
        return -1;
    }
    *prgpFSInfo = NULL;
    FsMountTable table;
    if (!table.IsOpen()) {
        syslog(LOG_ERR, "%s:%d Failed to open /proc/mounts, errno=%m", __FILE__, __LINE__);
        return -1;
    }
    const int nItem = pList->nItem;
    // One slot per item; an empty list still gets an array to free.
    FS_INFO **rgpInfo = (FS_INFO **)calloc(nItem > 0 ? (size_t)nItem : 1, sizeof(FS_INFO *));
    if (rgpInfo == NULL) {
        syslog(LOG_ERR, "%s:%d Failed to calloc for FS_INFO pointer array", __FILE__, __LINE__);
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return -1;
    }

    // The cursor stays on the last hit, so a list in mount-table order is
    // matched at the first try for each entry.
    int cursor = 0;
    const struct mntent *ent;
    while ((ent = table.Next()) != NULL) {
        int hit = -1;
        for (int tries = 0; tries < nItem; tries++) {
            const char *item = QKITListGet(pList, cursor);
            if (item != NULL && strcmp(item, ent->mnt_dir) == 0) {
                hit = cursor;
                break;
            }
            cursor = (cursor + 1) % nItem;
        }
        if (hit < 0)
            continue;
        // A mount point listed again (mounted over) ends with the outcome
        // of its last listing; the record of an earlier one goes.
        FSInfoFree(rgpInfo[hit]);
        rgpInfo[hit] = NULL;
        if (BuildRecord(QKITListGet(pList, hit), ent, &rgpInfo[hit]) == kOutOfMemory) {
            FreeAll(rgpInfo, nItem);
            return -1;
        }
    }

    int nBuilt = 0;
    for (int i = 0; i < nItem; i++) {
        if (rgpInfo[i] != NULL)
            nBuilt++;
    }
    *prgpFSInfo = rgpInfo;
    return nBuilt;
}

int FSInfoGet(const char *szMountPath, FS_INFO **ppInfo)
{
    if (szMountPath == NULL || ppInfo == NULL) {
        syslog(LOG_ERR, "%s:%d bad parameter", __FILE__, __LINE__);
        return -1;
    }
    QKIT_LIST *pList = QKITListAlloc(1024);
    if (pList == NULL)
        return -1;
    if (QKITListAppend(&pList, szMountPath) < 0) {
        QKITListFree(pList);
        return -1;
    }
    FS_INFO **rgpInfo = NULL;
    int rc = FSInfoGetAll(pList, &rgpInfo);
    QKITListFree(pList);
    if (rgpInfo == NULL) {
        syslog(LOG_ERR, "%s:%d FSInfoGetAll(): rgpFSInfo is NULL", __FILE__, __LINE__);
        return -1;
    }
    *ppInfo = rgpInfo[0];
    free(rgpInfo);
    return rc;
}

void FSInfoFree(FS_INFO *pInfo)
{
    free(pInfo);
}
