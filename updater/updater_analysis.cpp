/*
 * updater_analysis.cpp - the analysis that decides, before anything is
 * touched, whether a patch may be installed: versions, model, room on the
 * system partition and on the internal volumes.
 */
#include "updater.h"

#include "qirosystem.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

/* Room the system partition needs beyond the extracted patch. */
const unsigned long long kSysPartMarginKB = 10240;
const char kRaidSysDevice[] = "/dev/md0";
const char kSysDisk[] = "/dev/sda";
/* A disk laid out for a resizable system partition: partition 3 starts
 * after this sector and partition 1 has one of the two sizes; such a system
 * partition counts with the capacity it will have. */
const unsigned long kResizableAfterSector = 1333331;
const long long kResizablePart1Sectors[] = {530082, 273042};
const unsigned long long kResizableCapacityKB = 361431;
/* The packages are unpacked beside their archive: twice their size. */
const unsigned long long kPackageSizeFactor = 2;

const char kSysVolumeText[] = "System volume is insufficient to extract upgrade patch, please "
                              "backup all files and restore to factory default.";

/* Size of the RAID system device in KB; false (logged) when unknown. */
bool RaidSysDeviceKB(unsigned long long *pKB)
{
    int fd = open(kRaidSysDevice, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to open [%s]", __FILE__, __LINE__, kRaidSysDevice);
        return false;
    }
    uint64_t cbDevice = 0;
    bool ok = ioctl(fd, BLKGETSIZE64, &cbDevice) == 0;
    if (!ok)
        syslog(LOG_ERR, "%s:%d Failed to ioctl get size [BLKGETSIZE64]", __FILE__, __LINE__);
    close(fd);
    *pKB = cbDevice >> 10;
    return ok;
}

/* Checks of the running system; the code of the first that fails. */
int AnalyzeRunningSystem(int isRamdisk, PatchVersionInfo *pPatch)
{
    int err = 0;

    memset(pPatch, 0, sizeof(*pPatch));
    if (UPDTGetPatchVersionInfo(gUpdateDir, pPatch, &err) != 0)
        return err;

    if (!UPDTIsSysPartitionSufficient(pPatch->extractSize)) {
        UPDTExtraMessageSet(kSysVolumeText);
        return 16;
    }

    SysVersionInfo sys;
    memset(&sys, 0, sizeof(sys));
    if (UPDTGetSysVersionInfo("/", &sys, &err) != 0)
        return err;
    if (UPDTCheckVersionAndPackages(&sys, pPatch, isRamdisk, 0, &err) != 0)
        return err;

    if (strncasecmp(sys.szUnique, pPatch->szUnique, 128) != 0) {
        syslog(LOG_ERR, "%s:%d Org Unique = [%s], New Unique=[%s]", __FILE__, __LINE__,
               sys.szUnique, pPatch->szUnique);
        return 12;
    }

    if (sys.buildNumber <= 7277 && CheckPackageSize(pPatch) != 0)
        return 16;
    return 0;
}

/* The installer's second look: the system on the disk, when it has one,
 * must accept the patch by the version rules too. Mounts it at "/tmpRoot";
 * the caller unmounts. */
int AnalyzeDiskSystem(const PatchVersionInfo *pPatch)
{
    char szDevPath[32];
    if (QIRODiskSysDevicePathGet(szDevPath, sizeof(szDevPath)) != 0 ||
        UPDTMountRootPartition(szDevPath) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", __FILE__, __LINE__,
               UPDT_ROOT_MOUNT_PATH);
        return 5;
    }

    int err = 0;
    SysVersionInfo disk;
    memset(&disk, 0, sizeof(disk));
    if (UPDTGetSysVersionInfo(UPDT_ROOT_MOUNT_PATH, &disk, &err) != 0)
        return 0; /* an empty or foreign disk: nothing to compare with */
    if (UPDTCheckVersionAndPackages(&disk, pPatch, 1, 1, &err) != 0)
        return err;
    return 0;
}

/* Asks the user for the room the packages need. */
void AskForPackageRoom(unsigned long long kbNeed)
{
    char szText[256];
    snprintf(szText, sizeof(szText),
             "Insufficient capacity for update. Please make sure the volume has at least "
             "%.2f MB available.",
             (double)(kbNeed / 1024 + 1));
    UPDTExtraMessageSet(szText);
}

} // namespace

int UPDTIsSysPartitionResizable(long long sectorsPart1)
{
    unsigned long startPart3 = 0;
    unsigned long id = 0;

    if (RCPartitionConfigs(3, kSysDisk, &startPart3, &id) < 0) {
        syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/sda3) failed", __FILE__, __LINE__);
        return 0;
    }
    if (startPart3 <= kResizableAfterSector) {
        syslog(LOG_ERR, "%s:%d System Partition is not resizeable. (%llu)", __FILE__, __LINE__,
               (unsigned long long)startPart3);
        return 0;
    }
    for (long long sectors : kResizablePart1Sectors) {
        if (sectorsPart1 == sectors)
            return 1;
    }
    return 0;
}

int UPDTIsSysPartitionSufficient(long long kbNeeded)
{
    /* Unsigned, as the sizes are: a negative need asks for more than any
     * partition holds. */
    unsigned long long kbRequired = (unsigned long long)kbNeeded + kSysPartMarginKB;
    unsigned long long kbCapacity = 0;

    if (QKITConfSupportRaid()) {
        if (!RaidSysDeviceKB(&kbCapacity))
            return 0;
    } else {
        unsigned long start = 0;
        unsigned long id = 0;
        long sectors = RCPartitionConfigs(1, kSysDisk, &start, &id);
        if (sectors < 0) {
            syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/sda1) failed", __FILE__, __LINE__);
            return 0;
        }
        kbCapacity = UPDTIsSysPartitionResizable(sectors) ? kResizableCapacityKB
                                                          : (unsigned long long)sectors / 2;
    }

    if (kbCapacity < kbRequired) {
        syslog(LOG_ERR, "%s:%d System Partition is not sufficient. (%lu < %lld)", __FILE__,
               __LINE__, (unsigned long)kbCapacity, (long long)kbRequired);
        return 0;
    }
    return 1;
}

int UPDTPackageRoomCheck(const char *szFunc, const PatchVersionInfo *pPatch,
                         void (*pfnNoRoom)(unsigned long long kbNeed))
{
    const FS_PATH_FILTER filter = {"/volume", FS_PATH_FILTER_RW};
    int err = -1;
    QKIT_LIST *pList = NULL;

    if (pPatch == NULL || (pList = QKITListAlloc(1024)) == NULL) {
        /* nothing to examine */
    } else if (QIROFSPathEnum(&filter, &pList) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to enumerate file system path, errno=%d \n", __FILE__,
               __LINE__, QKITErrGet());
    } else {
        unsigned long long kbNeed = kPackageSizeFactor * (unsigned long long)pPatch->packageExtractSize;
        int nExternal = 0;
        bool bFound = false;

        for (int i = 0; i < pList->nItem && !bFound; i++) {
            const char *szPath = QKITListGet(pList, i);
            VOL_NUM_INFO vol;
            if (QIROVolumeNumGet(szPath, &vol) != 1 || vol.volType != VOL_TYPE_INTERNAL) {
                nExternal++;
                continue;
            }
            bFound = (QIROFSGetFSAvailSize(szPath) >> 10) > kbNeed;
        }

        /* With no internal volume mounted there is nothing to check. */
        bool bPass = bFound || nExternal == pList->nItem;
        if (!bPass && pfnNoRoom != NULL)
            pfnNoRoom(kbNeed);
        if (!bPass || nExternal != pList->nItem)
            syslog(LOG_ERR, "%s:%d [%s] Find [%d] internal volume, external volume count= [%d]",
                   __FILE__, __LINE__, szFunc, pList->nItem, nExternal);
        err = bPass ? 0 : -1;
    }

    QKITListFree(pList);
    syslog(LOG_ERR, "%s:%d %s, err=%d", __FILE__, __LINE__, szFunc, err);
    return err;
}

int CheckPackageSize(const PatchVersionInfo *pPatch)
{
    return UPDTPackageRoomCheck("CheckPackageSize", pPatch, AskForPackageRoom);
}

int UPDTAnalyzePatch(int isRamdisk, PatchVersionInfo *pPatch)
{
    int err = 7;
    if (pPatch == NULL)
        syslog(LOG_ERR, "%s:%d bad parameters", __FILE__, __LINE__);
    else
        err = AnalyzeRunningSystem(isRamdisk, pPatch);
    if (err == 0 && isRamdisk)
        err = AnalyzeDiskSystem(pPatch);
    /* The installer leaves nothing mounted at "/tmpRoot", whatever ended
     * the analysis. */
    if (isRamdisk)
        UPDTUmount(UPDT_ROOT_MOUNT_PATH);
    return err;
}
