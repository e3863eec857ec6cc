#include "updater.h"

#include "qirosystem.h"
#include "updater_flash_name.h"
#include "updater_shell.h"

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

static_assert(sizeof(FIS_ENTRY) == 256, "a FIS directory entry has 256 bytes");
static_assert(offsetof(FIS_ENTRY, ulFlashAddr) == 0x10 && offsetof(FIS_ENTRY, ulSize) == 0x18 &&
                  offsetof(FIS_ENTRY, ulDataLen) == 0x20,
              "FIS directory entry layout");

// The partitions of the raw-flash platforms: the boot loader first, the
// FIS directory last.
const FLASH_DEV_ENTRY gFlashDevTable[] = {
    {"RedBoot", "/dev/mtd0"},        {"Kernel", "/dev/mtd1"}, {"RootFS1", "/dev/mtd2"},
    {"Config", "/dev/mtd3"},         {"RootFS2", "/dev/mtd4"}, {"vendor", "/dev/mtd5"},
    {"RedBoot Config", "/dev/mtd6"}, {"FIS Directory", "/dev/mtd7"}, {NULL, NULL},
};

uint32_t gEraseBlockSize = 0;

namespace {

const char kImgBuff[] = "/tmp/imgbuff.tmp";
const char kBootLoaderImage[] = "RedBoot.msys";
const char kFisDirectory[] = "FIS Directory";

int64_t BlocksOf(int64_t cb)
{
    return (cb + gEraseBlockSize - 1) / gEraseBlockSize;
}

// cp writes through whatever stands at the temporary file's fixed path in
// /tmp: a link, a FIFO it would wait on. So the path is cleared and the file
// made afresh for cp to fill. False when that fails; the comparison then
// counts as a failed copy.
bool ImgBuffCreate()
{
    if (unlink(kImgBuff) != 0 && errno != ENOENT)
        return false;
    return UPDTTempFileCreate(kImgBuff, 0600) == 0;
}

// Copies the image, padded with 0xFF to the boot loader partition's length,
// and compares its CRC with the partition's. True when they differ: only
// then is the boot loader written.
bool BootLoaderDiffers(const char *szFile, int64_t cbFile)
{
    char szDev[32];
    snprintf(szDev, sizeof(szDev), "%s%d", "/dev/mtd", 0);
    char szCrc0[16] = "", szSize0[16] = "", szCrc1[16] = "", szSize1[16] = "";
    bool fDiffers = false;
    if (UPDTGetFileCksum(szDev, szCrc0, szSize0) == 0) {
        char szCmd[256];
        snprintf(szCmd, sizeof(szCmd), "/bin/cp %s %s", szFile, kImgBuff);
        int status = ImgBuffCreate() ? (system(szCmd) >> 8) & 0xFF : 1;
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", __FILE__,
                   __LINE__, szFile, status);
            unlink(kImgBuff);
            return true;
        }
        FILE *fp = fopen(kImgBuff, "a");
        if (fp == NULL) {
            syslog(LOG_ERR, "%s:%d fail to open %s", __FILE__, __LINE__, kImgBuff);
        } else {
            for (int64_t pad = (int64_t)(uint32_t)strtoul(szSize0, NULL, 10) - cbFile; pad > 0; pad--)
                fputc(0xFF, fp);
            fclose(fp);
            if (UPDTGetFileCksum(kImgBuff, szCrc1, szSize1) == 0)
                fDiffers = strcmp(szCrc0, szCrc1) != 0;
        }
    }
    unlink(kImgBuff);
    if (!fDiffers)
        syslog(LOG_ERR, "Skipping %s due to the checksum matches", szFile);
    return fDiffers;
}

// The span from the boot loader's start to the end of the FIS directory.
uint32_t FlashSize(const FIS_ENTRY *rgFis, int cFis)
{
    uint32_t ulAddrMtd7 = 0, ulSizeMtd7 = 0, ulAddrMtd0 = 0;
    for (int i = 0; i < cFis; i++) {
        FisEntryName name(rgFis[i]);
        if (strcasecmp(name.sz, kFisDirectory) == 0) {
            ulAddrMtd7 = rgFis[i].ulFlashAddr;
            ulSizeMtd7 = rgFis[i].ulSize;
        } else if (strcasecmp(name.sz, "RedBoot") == 0) {
            ulAddrMtd0 = rgFis[i].ulFlashAddr;
        }
    }
    if (ulSizeMtd7 == 0 || ulAddrMtd7 <= ulAddrMtd0) {
        // A step of the preparation: the message names it.
        syslog(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx",
               "UPDTInitPatchInfo", __LINE__, (unsigned long)ulAddrMtd7, (unsigned long)ulAddrMtd0,
               (unsigned long)ulSizeMtd7);
        return 0;
    }
    return ulAddrMtd7 + ulSizeMtd7 - ulAddrMtd0;
}

} // namespace

int UPDTGetFileCksum(const char *szPath, char *szCksum, char *szSize)
{
    if (szPath == NULL || szCksum == NULL || szSize == NULL)
        return -1;
    char szQuoted[256];
    char szCmd[256];
    FILE *fp = NULL;
    if (UPDTShellQuote(szPath, szQuoted, sizeof(szQuoted)) >= 0 &&
        UPDTFormatCommand(szCmd, sizeof(szCmd), "%s %s", "/usr/bin/cksum", szQuoted) == 0)
        fp = popen(szCmd, "r");
    if (fp == NULL) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    // Each word must fit its 16-byte buffer whole.
    char szLine[256] = "";
    char *save = NULL;
    const char *szCrc = fgets(szLine, sizeof(szLine), fp) != NULL ? strtok_r(szLine, " \t\n", &save) : NULL;
    const char *szCount = szCrc != NULL ? strtok_r(NULL, " \t\n", &save) : NULL;
    pclose(fp);
    if (szCrc == NULL || strlen(szCrc) > 15) {
        syslog(LOG_ERR, "%s:%d Fail to get checksum, err=%m", __FILE__, __LINE__);
        return -1;
    }
    if (szCount == NULL || strlen(szCount) > 15) {
        syslog(LOG_ERR, "%s:%d Fail to get file size, err=%m", __FILE__, __LINE__);
        return -1;
    }
    strcpy(szCksum, szCrc);
    strcpy(szSize, szCount);
    return 0;
}

const char *SzUPDTGetDeviceByName(const char *szName)
{
    if (szName == NULL) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return NULL;
    }
    for (const FLASH_DEV_ENTRY *p = gFlashDevTable; p->szName != NULL; p++) {
        if (strcasecmp(p->szName, szName) == 0)
            return p->szDevice;
    }
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szName);
    return NULL;
}

int GetIdxByName(const char *szName, const FIS_ENTRY *rgEntry, int cEntry)
{
    if (szName == NULL || rgEntry == NULL) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    for (int i = 0; i < cEntry; i++) {
        if (strcasecmp(FisEntryName(rgEntry[i]).sz, szName) == 0)
            return i;
    }
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szName);
    return -1;
}

int UPDTIsFixedPartition(const char *szPart)
{
    static const char *const kFixed[] = {"vendor", "RedBoot Config", kFisDirectory};
    for (const char *szFixed : kFixed) {
        if (szPart != NULL && strcasecmp(szPart, szFixed) == 0)
            return 1;
    }
    return 0;
}

int UPDTInitPatchInfo(const FIS_ENTRY *rgFis, int cFis)
{
    if (rgFis == NULL || cFis < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const char *szDev = SzUPDTGetDeviceByName(kFisDirectory);
    struct mtd_info_user info;
    if (szDev == NULL || QIROMTDGetDeviceInfo(szDev, &info, sizeof(info)) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get device info", __func__, __LINE__);
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        syslog(LOG_ERR, "%s(%d): gEraseBlockSize == 0", __func__, __LINE__);
        return -1;
    }
    uint32_t flashsize = FlashSize(rgFis, cFis);
    if (flashsize == 0) {
        syslog(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flashsize, gEraseBlockSize);

    int total = 0;
    for (int i = 0; i < gBootPatchCount; i++) {
        BootPatchInfo &row = gBootPatchInfo[i];
        int idx = GetIdxByName(row.part, rgFis, cFis);
        if (idx < 0) {
            syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                   row.part != NULL ? row.part : "");
            return -1;
        }
        const FIS_ENTRY &entry = rgFis[idx];
        struct stat st;
        bool fWrite = false;
        if (row.file == NULL || stat(row.file, &st) != 0) {
            syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__,
                   __LINE__, row.file != NULL ? row.file : "");
        } else {
            // Other images are written whether or not the partition holds them already.
            fWrite = strcmp(row.file, kBootLoaderImage) != 0 || BootLoaderDiffers(row.file, st.st_size);
        }
        row.start = entry.ulFlashAddr;
        row.size = entry.ulSize;
        row.nadjust = 0;
        int64_t nblock = 0;
        if (fWrite) {
            row.datalen = st.st_size;
            nblock = BlocksOf(row.datalen);
            row.balance = (int32_t)(row.size / gEraseBlockSize - nblock);
            row.fneedupdate = 1;
            total += (int)nblock;
        } else {
            row.datalen = entry.ulDataLen;
            row.balance = (int32_t)(row.size / gEraseBlockSize - BlocksOf(entry.ulDataLen));
            row.fneedupdate = 0;
        }
        syslog(LOG_ERR,
               "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] "
               "nblock[%d] balance[%d] fneedupdate[%d]",
               row.part, row.file != NULL ? row.file : "", row.start, (int)row.size,
               (unsigned long)row.datalen, (int)nblock, row.balance, row.fneedupdate);
    }
    if ((uint32_t)total > flashsize / gEraseBlockSize) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d)", __func__,
               __LINE__, total);
        return -1;
    }
    return 0;
}

int ErrUPDTAdjustPartitionSize(BootPatchInfo *rgInfo, int cInfo)
{
    for (int j = 0; j < cInfo; j++) {
        while (rgInfo[j].balance < 0) {
            // The row with the most blocks to spare gives one; row 0 is the
            // first candidate whatever it is, and ties stay with the earlier row.
            int donor = 0;
            int32_t best = rgInfo[0].balance;
            for (int i = 0; i < cInfo; i++) {
                if (i == j || UPDTIsFixedPartition(rgInfo[i].part) ||
                    (rgInfo[i].part != NULL && strcasecmp(rgInfo[i].part, kBootLoaderImage) == 0))
                    continue;
                if (rgInfo[i].balance > best) {
                    donor = i;
                    best = rgInfo[i].balance;
                }
            }
            if (best <= 0) {
                syslog(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
                return -1;
            }
            rgInfo[donor].nadjust--;
            rgInfo[donor].balance = best - 1;
            rgInfo[j].balance++;
            rgInfo[j].nadjust++;
        }
    }
    // Every partition after a grown one moves up by the blocks gained
    // before it and must be written again; fixed ones stay as they are.
    int32_t shift = 0;
    for (int i = 0; rgInfo[i].part != NULL; i++) {
        BootPatchInfo &row = rgInfo[i];
        if (UPDTIsFixedPartition(row.part))
            continue;
        if (shift != 0 || row.nadjust != 0) {
            row.fneedupdate = 1;
            row.start += (uint32_t)(shift * (int64_t)gEraseBlockSize);
            row.size += (uint32_t)(row.nadjust * (int64_t)gEraseBlockSize);
        }
        shift += row.nadjust;
    }
    return 0;
}

int UPDTBackupOldPartition(const FIS_ENTRY *rgPart, int cPart)
{
    if (rgPart == NULL || cPart < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    char szDir[300];
    char szCmd[1024];
    if (UPDTShellQuote(gUpdateDir, szDir, sizeof(szDir)) < 0 ||
        UPDTFormatCommand(szCmd, sizeof(szCmd), "/bin/rm -rf %s/%s; /bin/mkdir -p %s/%s", szDir,
                          "b@ckup", szDir, "b@ckup") != 0) {
        syslog(LOG_ERR, "%s(%d): patch directory too long [%s]", __func__, __LINE__, gUpdateDir);
        return -1;
    }
    syslog(LOG_ERR, "szCmd=[%s]", szCmd);
    if (UPDTExecute(szCmd) < 0)
        return -1;

    for (int i = 0; i < cPart; i++) {
        FisEntryName name(rgPart[i]);
        const char *szDev = SzUPDTGetDeviceByName(name.sz);
        if (szDev == NULL) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        char szPath[512];
        if (UPDTFormatCommand(szPath, sizeof(szPath), "%s/%s/mtd_%s", gUpdateDir, "b@ckup", name.sz) != 0 ||
            UPDTDdCommand(szCmd, sizeof(szCmd), szDev, szPath, 0) != 0) {
            syslog(LOG_ERR, "%s(%d): patch directory too long [%s]", __func__, __LINE__, gUpdateDir);
            return -1;
        }
        syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, szCmd);
        if (UPDTExecute(szCmd) < 0)
            return -1;
        UPDTProgressSet('P', 30 + 5 * i);
    }
    return 0;
}
