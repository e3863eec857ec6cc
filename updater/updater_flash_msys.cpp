#include "updater.h"

#include "updater_flash_name.h"
#include "updater_shell.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

const char kFlashDriver[] = "/dev/mtd0";
const uint32_t kMSysEraseBlock = 16384;

// The driver's requests on "/dev/mtd0".
const unsigned long kReadLayout = 0x80084D1A; /* _IOR('M', 26, 8): fills 8 {size, datalen} pairs */
const unsigned long kFormat = 0x40044D18;     /* _IOW('M', 24, 4): the unit count as the value */
const unsigned long kPartition = 0x40084D19;  /* _IOW('M', 25, 8): 8 unit counts */

struct LAYOUT_PAIR {
    int32_t size;
    int32_t datalen;
};

// The entries are read up to the patch table's row count.
bool EntriesCoverTable(const FIS_ENTRY *rgPart, int cPart)
{
    return rgPart != NULL && cPart >= 1 && cPart >= gBootPatchCount;
}

uint32_t UnitsOf(uint32_t cb)
{
    return (cb + gEraseBlockSize - 1) / gEraseBlockSize;
}

// Re-cuts the flash into partitions of the given byte sizes.
bool Recut(const uint32_t *rgSize)
{
    if (gEraseBlockSize == 0)
        return false;  // no prepared layout
    uint32_t rgUnits[UPDT_MSYS_PARTITIONS];
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; i++)
        rgUnits[i] = UnitsOf(rgSize[i]);
    return UPDTMSysFormat(rgUnits, UPDT_MSYS_PARTITIONS) == 0;
}

// The dd command that writes szSource to partition i, at most cBlocks
// blocks of 16384 bytes unless cBlocks is 0.
bool WriteCommand(char *szCmd, size_t cbCmd, const char *szSource, int i, unsigned cBlocks)
{
    char szDev[32];
    snprintf(szDev, sizeof(szDev), "/dev/mtd%d", i);
    if (UPDTDdCommand(szCmd, cbCmd, szSource, szDev, cBlocks) != 0) {
        syslog(LOG_ERR, "%s(%d): path too long [%s]", __func__, __LINE__, szSource);
        return false;
    }
    return true;
}

bool BackupPath(char *szPath, size_t cbPath, const FIS_ENTRY &entry)
{
    return UPDTFormatCommand(szPath, cbPath, "%s/%s/mtd_%s", gUpdateDir, "b@ckup",
                             FisEntryName(entry).sz) == 0;
}

} // namespace

int UPDTMSysGetPartitionInfo(FIS_ENTRY *rgPart)
{
    if (rgPart == NULL) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    int fd = open(kFlashDriver, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    LAYOUT_PAIR rgPair[UPDT_MSYS_PARTITIONS];
    memset(rgPair, 0, sizeof(rgPair));
    if (gpfnUPDTFlashDriverCall(fd, kReadLayout, rgPair) < 0) {
        syslog(LOG_ERR, "%s(%d): fail to get partition information, errno = %d", __func__, __LINE__,
               errno);
        close(fd);
        return -1;
    }
    uint32_t start = 0;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; i++) {
        FIS_ENTRY &e = rgPart[i];
        memset(&e, 0, sizeof(e));
        if (gBootPatchInfo[i].part != NULL)
            snprintf(e.szName, sizeof(e.szName), "%s", gBootPatchInfo[i].part);
        e.ulFlashAddr = start;
        e.ulSize = (uint32_t)rgPair[i].size;
        e.ulDataLen = (uint32_t)rgPair[i].datalen;
        start += e.ulSize;
    }
    close(fd);
    return UPDT_MSYS_PARTITIONS;
}

int UPDTMSysInitPatchInfo(const FIS_ENTRY *rgPart, int cPart)
{
    if (!EntriesCoverTable(rgPart, cPart)) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    gEraseBlockSize = kMSysEraseBlock;
    syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", UPDT_MSYS_FLASH_UNITS,
           (int)kMSysEraseBlock);

    // Kept partitions count too: all eight share the flash.
    int64_t total = 0;
    for (int i = 0; i < gBootPatchCount; i++) {
        BootPatchInfo &row = gBootPatchInfo[i];
        const FIS_ENTRY &entry = rgPart[i];
        struct stat st;
        int64_t nblock;
        row.size = entry.ulSize;
        row.start = entry.ulFlashAddr;
        row.nadjust = 0;
        if (row.file != NULL && stat(row.file, &st) == 0) {
            row.datalen = st.st_size;
            nblock = (row.datalen + gEraseBlockSize - 1) / gEraseBlockSize;
            row.fneedupdate = 1;
        } else {
            syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__,
                   __LINE__, row.file != NULL ? row.file : "");
            row.datalen = entry.ulDataLen;
            nblock = UnitsOf(entry.ulDataLen);
            row.fneedupdate = 0;
        }
        row.balance = (int32_t)(row.size / gEraseBlockSize - nblock);
        total += nblock;
        syslog(LOG_ERR,
               "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] "
               "nblock[%d] balance[%d] fneedupdate[%d]",
               row.part != NULL ? row.part : "", row.file != NULL ? row.file : "", row.start,
               (int)row.size, (unsigned long)row.datalen, (int)nblock, row.balance, row.fneedupdate);
    }
    if (total > UPDT_MSYS_FLASH_UNITS) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d blocks)",
               __func__, __LINE__, (int)total);
        return -1;
    }
    return 0;
}

int UPDTMSysFormat(const uint32_t *rgUnits, int cUnits)
{
    if (rgUnits == NULL || cUnits != UPDT_MSYS_PARTITIONS) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    int fd = open(kFlashDriver, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (gpfnUPDTFlashDriverCall(fd, kFormat, (void *)(uintptr_t)UPDT_MSYS_FLASH_UNITS) < 0) {
        syslog(LOG_ERR, "%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
        close(fd);
        return -1;
    }
    uint32_t rgCopy[UPDT_MSYS_PARTITIONS];
    memcpy(rgCopy, rgUnits, sizeof(rgCopy));
    if (gpfnUPDTFlashDriverCall(fd, kPartition, rgCopy) < 0) {
        syslog(LOG_ERR, "%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

int UPDTMSysDoPatch(const FIS_ENTRY *rgPart, int cPart, int *pfAll)
{
    if (!EntriesCoverTable(rgPart, cPart) || pfAll == NULL) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (gBootPatchCount == 0)
        return 0;

    bool fTooSmall = false;
    for (int i = 0; i < gBootPatchCount; i++)
        fTooSmall = fTooSmall || gBootPatchInfo[i].balance < 0;
    if (fTooSmall) {
        syslog(LOG_ERR, "%s(%d): NEED RE-PARTITION!!", __func__, __LINE__);
        // A group update has no backups to fall back on: every image must be there.
        for (int i = 0; gIsGroupUpdate == 1 && i < gBootPatchCount; i++) {
            struct stat st;
            const char *szFile = gBootPatchInfo[i].file;
            if (szFile == NULL || stat(szFile, &st) != 0) {
                syslog(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", __func__, __LINE__,
                       szFile != NULL ? szFile : "");
                return -1;
            }
        }
        if (ErrUPDTAdjustPartitionSize(gBootPatchInfo, gBootPatchCount) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
        uint32_t rgSize[UPDT_MSYS_PARTITIONS];
        for (int i = 0; i < UPDT_MSYS_PARTITIONS; i++)
            rgSize[i] = gBootPatchInfo[i].size;
        // The flash is cut anew: every partition is written. Set before the
        // driver is asked, since a cut that fails half-way leaves the old
        // layout gone as well, and the roll-back must cut it again.
        *pfAll = 1;
        if (!Recut(rgSize)) {
            syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }

    for (int i = 0; i < gBootPatchCount; i++) {
        const BootPatchInfo &row = gBootPatchInfo[i];
        if (*pfAll == 0 && row.fneedupdate == 0) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, row.part);
            continue;
        }
        // A partition without an image in the patch gets its old content
        // back; a row without a file name has no image (the bare patch
        // directory is none). The backup holds the whole old partition; when
        // the partition gave blocks to another, only what it holds now is
        // written: its data fits there, and the rest is free space.
        char szSource[512];
        struct stat st;
        unsigned cBlocks = 0;
        bool fFits = true;
        bool fImage = false;
        if (row.file != NULL && row.file[0] != '\0') {
            fFits = UPDTFormatCommand(szSource, sizeof(szSource), "%s/%s", gUpdateDir, row.file) == 0;
            fImage = fFits && stat(szSource, &st) == 0;
        }
        if (fFits && !fImage) {
            fFits = BackupPath(szSource, sizeof(szSource), rgPart[i]);
            if (row.size < rgPart[i].ulSize)
                cBlocks = row.size / kMSysEraseBlock;
        }
        char szCmd[1024];
        if (!fFits || !WriteCommand(szCmd, sizeof(szCmd), szSource, i, cBlocks))
            return -1;
        syslog(LOG_ERR, "szCmd=[%s]", szCmd);
        if (UPDTExecute(szCmd) < 0)
            return -1;
        UPDTProgressSet('P', 65 + 5 * i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, row.part);
    }
    return 0;
}

int UPDTMSysRollBack(const FIS_ENTRY *rgPart, int cPart, int fReformat)
{
    if (!EntriesCoverTable(rgPart, cPart) || (fReformat == 1 && cPart < UPDT_MSYS_PARTITIONS)) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (fReformat == 1) {
        uint32_t rgSize[UPDT_MSYS_PARTITIONS];
        for (int i = 0; i < UPDT_MSYS_PARTITIONS; i++)
            rgSize[i] = rgPart[i].ulSize;  // the sizes before the update
        if (!Recut(rgSize)) {
            syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    for (int i = 0; i < gBootPatchCount; i++) {
        char szBackup[512];
        char szCmd[1024];
        if (!BackupPath(szBackup, sizeof(szBackup), rgPart[i]) ||
            !WriteCommand(szCmd, sizeof(szCmd), szBackup, i, 0))
            return -1;
        syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, szCmd);
        if (UPDTExecute(szCmd) < 0)
            return -1;
        UPDTProgressSet('P', 65 + 5 * i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, gBootPatchInfo[i].part);
    }
    return 0;
}
