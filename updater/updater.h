/*
 * updater.h - the updater's own steps: command line, update run, flash and
 * archive steps, boot-image operations, and the files through which it
 * reports to the user interface.
 *
 * The steps return 0 or one of the updater's error codes (the exit status
 * of the program); they never write the libraries' error record.
 */
#ifndef UPDATER_H
#define UPDATER_H

#include "qkit.h"
#include "updater_shell.h"
#include "updater_util.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Progress, message and update-log files
 * ---------------------------------------------------------------------- */

#define UPDT_PROGRESS_PATH "/tmp/update.progress"
#define UPDT_MESSAGE_PATH  "/tmp/update.message"
#define UPDT_LOG_PATH      "/var/log/qiroupdate.log"

/* Writes szText over the start of szPath without truncating it (bytes of a
 * longer earlier content stay), under an exclusive non-blocking flock. The
 * file is created (mode 0666 less the umask) when missing. With retry 0 a
 * held lock fails at once; otherwise 20 more attempts follow, 337 us apart.
 * Returns 0 written; -1 the file could not be opened (or szPath or szText
 * is NULL): only a regular file with no other name is written, so a
 * symbolic link, FIFO, device, directory or hard-linked file at szPath
 * gives -1 without being followed, waited for or changed; -2 the lock was
 * not obtained (file unchanged); -3 the write or its flush failed. The lock
 * is held only while writing. */
int UPDTLockedFileWrite(const char *szPath, const char *szText, int retry);

/* Writes the progress line "%c:%d:      " (stage letter, percent, no line
 * feed) to "/tmp/update.progress" with UPDTLockedFileWrite(..., 1) and
 * returns its result. A percent above 100 is written as 100; negative
 * values (negated error codes) are written as they are. Stages: 'A'
 * start-up and analysis, 'P' flash step, 'C' archive step, 'R' done, 'S'
 * done with -s. */
int UPDTProgressSet(char stage, int percent);

/* Writes the one line "%s=\"%s\"" (no line feed; cut to 1023 bytes) over
 * the start of "/tmp/update.message" with UPDTLockedFileWrite(..., 1) and
 * returns its result; nothing after the line is removed. NULL key or value
 * returns -1. Not the writer of "extramsg": that goes through
 * QKITFileSetKeyValue. */
int UPDTMessageSet(const char *szKey, const char *szValue);

/* Appends "<local time %Y/%m/%d %H:%M:%S>\t<text>\n" to the update log
 * "/var/log/qiroupdate.log", synced to disk. NULL text does nothing;
 * failures are not reported. */
void UPDTLogAppend(const char *szText);

/* ------------------------------------------------------------------------
 * Updater state and command helpers
 * ---------------------------------------------------------------------- */

/* The patch directory (absolute once entered); empty before. */
extern char gUpdateDir[256];
/* 1 for a group update (option -g), else 0. */
extern int gIsGroupUpdate;

/* Runs szCmd through the shell (system). Returns 0 when it ran and exited
 * with status 0; else -1, logged with the command and its status (-1 when
 * the shell could not be started, the raw wait status when a signal ended
 * it). A NULL command returns -1 without a message. */
int UPDTExecute(const char *szCmd);

/* The other process-wide settings, zero at load; main fills them from the
 * options. Strings are NUL-terminated and cut to their buffers. */
extern char gVolumePath[32];    /* target volume ("/volume1" by default) */
extern char gProgramPath[1024]; /* argv[0], for the pre-check (-p) */
extern char gLanguage[8];       /* language of the patch's texts ("enu") */
extern int gSupportEmmcBoot;    /* the platform boots from an eMMC partition */
extern int gNoInitrd;           /* 1: no "/initrd", running in the installer's ramdisk */

/* Where the installer mounts the system partition found on the disk. */
#define UPDT_ROOT_MOUNT_PATH "/tmpRoot"

/* Every path that comes from outside goes into a command line as one
 * quoted word: UPDTShellQuote and UPDTFormatCommand (updater_shell.h). */

/* Unmounts szPath: "/bin/umount -R" on the installed system, "/bin/umount
 * -f" in the ramdisk (gNoInitrd), the path quoted. Returns the command's
 * exit status, or -1 when it did not run or did not exit normally (also for
 * a NULL or over-long path). */
int UPDTUmount(const char *szPath);

/* Makes sure szDevPath is mounted at "/tmpRoot" (made first with mkdir -p).
 * Returns 0 when the device was mounted there already or "/bin/mount"
 * mounted it; otherwise the failing command's non-zero exit status, or -1
 * when it did not exit normally (also for a NULL or over-long device path).
 * When the mount table cannot be read, it mounts as if nothing were there. */
int UPDTMountRootPartition(const char *szDevPath);

/* Enters the patch directory: the directory part of szArgv0, or, when it
 * has no '/', "<gVolumePath>/upd@te". On success gUpdateDir holds the
 * absolute path of the directory entered and the result is 0; -1 (logged)
 * when chdir fails or the directory part does not fit gUpdateDir. */
int UPDTEnterPatchDir(const char *szArgv0);

/* ------------------------------------------------------------------------
 * Patch analysis and space checks
 * ---------------------------------------------------------------------- */

/* Decides, before anything is touched, whether the patch in gUpdateDir may
 * be installed: fills *pPatch (cleared first) from its "VERSION", requires
 * room for the extracted patch on the system partition (16), reads the
 * running system's record ("/"), applies the version gates and build order
 * (UPDTCheckVersionAndPackages), the same model ("unique", first 128
 * characters, any letter case; 12), and for a system built before 7278
 * room for the packages on an internal volume (16). In the installer's
 * ramdisk (isRamdisk) the system on the disk is then mounted at "/tmpRoot"
 * (5 when that fails) and, when it holds a readable version, checked by the
 * version rules too; "/tmpRoot" is unmounted on every return. Returns 0 or
 * the first error code: 5, 6, 7, 8, 9, 10, 12, 13, 16 or 20. The space
 * checks and the gates leave their reason as "extramsg" in
 * "/tmp/update.message". */
int UPDTAnalyzePatch(int isRamdisk, PatchVersionInfo *pPatch);

/* 1 when the system partition holds kbNeeded + 10240 KB: "/dev/md0" sized
 * by BLKGETSIZE64 on RAID platforms, else partition 1 of "/dev/sda" (by
 * sfdisk, 361431 KB when it counts as resizable). 0 when it does not or its
 * size cannot be found (logged). */
int UPDTIsSysPartitionSufficient(long long kbNeeded);

/* 1 when partition 3 of "/dev/sda" starts after sector 1333331 and
 * sectorsPart1 is 530082 or 273042, else 0 (logged when partition 3 cannot
 * be read or starts too early). */
int UPDTIsSysPartitionResizable(long long sectorsPart1);

/* 0 when an internal volume (read-write "/volume..." mount of the internal
 * kind) has more than 2 x packageExtractSize KB free, or when no internal
 * volume is mounted; -1 otherwise, with "extramsg" asking for the space,
 * or when the volumes cannot be listed. */
int CheckPackageSize(const PatchVersionInfo *pPatch);

/* The volume test of the package space checks, logged under szFunc: 0 when
 * an internal volume has more than 2 x packageExtractSize KB free or none
 * is mounted; -1 otherwise, also when pPatch is NULL or the volumes cannot
 * be listed. When internal volumes lack the room, pfnNoRoom (may be NULL)
 * is called with the KB needed first. */
int UPDTPackageRoomCheck(const char *szFunc, const PatchVersionInfo *pPatch,
                         void (*pfnNoRoom)(unsigned long long kbNeed));

/* ------------------------------------------------------------------------
 * Boot-image table and its operations
 * ---------------------------------------------------------------------- */

/* One row of the boot-image table, and of the raw-flash patch table. part
 * and file point to constant strings of the table's filler. */
typedef struct {
    const char *part;  /* image name in the boot partition; flash: partition name */
    const char *file;  /* image file in the patch directory */
    uint32_t start;    /* flash: partition address, bytes */
    int64_t datalen;   /* disk space of the image, st_blocks x 512 (flash: data held) */
    uint32_t size;     /* flash: partition size, bytes */
    int32_t balance;   /* flash: spare erase blocks; negative: too few */
    int32_t nadjust;   /* flash: erase blocks given (+) or taken (-) */
    int fneedupdate;   /* 1 when the image is to be written */
    int frequired;     /* 1 when the patch must carry the image */
} BootPatchInfo;

#define UPDT_BOOT_PATCH_ROWS 32

/* The working table: gBootPatchCount rows in use, all later rows zero (so
 * the row after the last used one has a NULL part). */
extern BootPatchInfo gBootPatchInfo[UPDT_BOOT_PATCH_ROWS];
extern int gBootPatchCount;

#define UPDT_BOOT_IMAGE_ROWS  8  /* rows of the boot-image template */
#define UPDT_BOOT_BACKUP_DIR  "qirob@ckup" /* below gVolumePath */

/* The eight boot images, in the order every operation walks them: zImage,
 * rd.gz, vendor (carried by the patch as "vender"), grub_cksum.qiro,
 * hda1.tgz, updater, VERSION, checksum.qiro. Copied into a working table
 * before the scan; never changed. */
extern const BootPatchInfo gBootPatchTemplate[UPDT_BOOT_IMAGE_ROWS];
/* The working table of the eMMC boot partition and its row count. */
extern BootPatchInfo gEmmcPatchInfo[UPDT_BOOT_IMAGE_ROWS];
extern int gEmmcPatchCount;

/* The operations below run with the patch directory as the current
 * directory and, but for QIROBootRemoveFile, with the boot partition
 * mounted at "/tmp/bootmnt" by the caller. They log to the system log at
 * LOG_ERR and walk the rows in table order. */

/* Scan: for each row, fneedupdate 1 and datalen of the patch's file when
 * the patch carries it; otherwise fneedupdate 0 and datalen of the image on
 * the boot partition (0 when it is not there). Returns 0, or -1 at the
 * first required image that the patch lacks or a failed stat. */
int QIROBootInitPatch(BootPatchInfo *rgInfo, int cInfo);

/* Copies the boot partition's images of the rows with fneedupdate 1 into
 * "<gVolumePath>/qirob@ckup" (names: part) and flushes them to disk. An
 * optional image that is not on the partition is skipped, and a stale
 * backup of it removed, so that a restore deletes the new image; an image
 * that is there but cannot be copied, or a required one that is missing,
 * fails the backup. Once every copy is on disk, the manifest
 * "qirob@ckup/.manifest" records the images the backup covers: from then
 * on the install may change the partition. A backup that already has a
 * manifest (left by a run that did not finish, so the partition may hold
 * a mix) keeps its copies of the images it covers; only images it does
 * not cover are copied, and the manifest grows by them. Returns 0 or -1
 * (what was copied before stays). */
int QIROBootBackupPatch(BootPatchInfo *rgInfo, int cInfo);

/* Marks the backup as no longer complete by removing its manifest; called
 * before the backup directory is removed, so that a removal cut short
 * leaves no partial backup that a later run would trust, and before a run
 * reports success. 0 once the removal is on disk (or there was no
 * manifest), or -1 (logged) when the manifest may still be there. */
int QIROBootBackupForget(void);

/* 1 when "<gVolumePath>/qirob@ckup" holds a manifest, that is a complete
 * backup, else 0. */
int QIROBootBackupIsComplete(void);

/* Writes the images of the rows with fneedupdate 1 (but checksum.qiro)
 * into the boot partition under the name file; hda1.tgz (unless the
 * platform boots from eMMC), updater and VERSION are removed from it
 * instead. Unless bSmallUpdate, the partition's checksum.qiro is rebuilt
 * from the patch's lines that name each copied image (part, grep -i)
 * through "/tmp/checksum.qiro.tmp", which it removes and makes afresh
 * first. Ends with sync. Returns 0; -1 when a command failed or the
 * temporary file could not be made afresh (what was written stays); or the
 * error code of
 * UPDTGetSysVersionInfo or UPDTGetPatchVersionInfo when either version
 * record cannot be read. */
int QIROBootInstallPatch(BootPatchInfo *rgInfo, int cInfo, int bSmallUpdate);

/* For each row with fneedupdate 1 copies the backup (part) back into the
 * boot partition, or removes the image from it when there is no backup (a
 * row whose image is then missing counts as failed). Every row is tried;
 * returns 0, or -1 when any row failed. */
int QIROBootRestorePatch(BootPatchInfo *rgInfo, int cInfo);
/* QIROBootRestorePatch that also counts, in *pcNotRestored (when not
 * NULL), the rows whose backup copy exists but could not be put back: the
 * backup is still needed only when that count is above 0. */
int QIROBootRestorePatchCounted(BootPatchInfo *rgInfo, int cInfo, int *pcNotRestored);

/* Mounts boot partition 2 under the boot lock, removes szName from it and
 * unmounts it. Returns 0 when the file is gone (or was not there); -1 when
 * the partition cannot be mounted or the shell cannot start; else the
 * positive wait status of the failed removal. */
int QIROBootRemoveFile(const char *szName);

/* ------------------------------------------------------------------------
 * Raw-flash partition patching
 *
 * For platforms that boot from raw flash (MTD) partitions described by the
 * boot loader's FIS directory. The caller fills part and file of each row
 * of gBootPatchInfo and gBootPatchCount, then calls UPDTInitPatchInfo and
 * UPDTBackupOldPartition with the directory's entries before any partition
 * is written. Image files are looked up relative to the current directory
 * (the patch directory). Messages go to the system log at LOG_ERR.
 * ---------------------------------------------------------------------- */

/* One 256-byte entry of the FIS directory; values in host byte order. */
typedef struct {
    char szName[16];       /* partition name, NUL-terminated */
    uint32_t ulFlashAddr;  /* where the partition lies, bytes */
    uint32_t ulMemAddr;    /* not used here */
    uint32_t ulSize;       /* partition size, bytes */
    uint32_t ulEntry;      /* not used here */
    uint32_t ulDataLen;    /* bytes of data the partition holds */
    uint8_t rgbRest[220];  /* not used here */
} FIS_ENTRY;

/* A partition name and its MTD character device. */
typedef struct {
    const char *szName;
    const char *szDevice;
} FLASH_DEV_ENTRY;

/* The platform's partitions, ended by a row with a NULL szName: the only
 * map from partition names to devices. */
extern const FLASH_DEV_ENTRY gFlashDevTable[];

/* Erase block size in bytes, set by UPDTInitPatchInfo and
 * UPDTMSysInitPatchInfo; all block arithmetic of both layouts uses it. */
extern uint32_t gEraseBlockSize;

/* Runs "/usr/bin/cksum" on szPath and stores its first two words, the CRC
 * and the byte count, in szCksum and szSize (16 bytes each). Returns 0, or
 * -1 (logged) when the command cannot be started or a word is missing or
 * longer than 15 characters. */
int UPDTGetFileCksum(const char *szPath, char *szCksum, char *szSize);

/* The device of a partition name from gFlashDevTable (compared without
 * regard to case), or NULL (logged). */
const char *SzUPDTGetDeviceByName(const char *szName);

/* Index of the first of cEntry entries named szName (without regard to
 * case), or -1 (logged). */
int GetIdxByName(const char *szName, const FIS_ENTRY *rgEntry, int cEntry);

/* 1 for the partitions that the size adjustment never moves or resizes
 * ("vendor", "RedBoot Config", "FIS Directory", any case), else 0. */
int UPDTIsFixedPartition(const char *szPart);

/* Prepares every row of the patch table against the FIS entries: where the
 * partition lies, its size, the image's length, the spare erase blocks, and
 * whether it is written (a present image is; "RedBoot.msys" only when its
 * bytes, padded with 0xFF to the size of "/dev/mtd0", differ from the
 * device's). Sets gEraseBlockSize from the "FIS Directory" device. Returns
 * 0, or -1 (logged) for bad arguments, no device information, a partition
 * missing from the directory, or images larger than the flash. */
int UPDTInitPatchInfo(const FIS_ENTRY *rgFis, int cFis);

/* Moves erase blocks from rows with blocks to spare to rows with too few
 * (never to or from a fixed partition), then moves the partitions after a
 * grown one up and marks them to be written. The shift walks rgInfo up to
 * its first row with a NULL part. Returns 0, or -1 (logged) when no row can
 * give a block; rows already changed stay changed. */
int ErrUPDTAdjustPartitionSize(BootPatchInfo *rgInfo, int cInfo);

/* Copies each entry's partition into "b@ckup" of the patch directory as
 * "mtd_<name>", after emptying that directory; progress 'P' 30 + 5 x i.
 * Returns 0, or -1 at the first failure (copies made stay). */
int UPDTBackupOldPartition(const FIS_ENTRY *rgPart, int cPart);

/* The flash driver's requests on "/dev/mtd0" whose argument the request
 * code does not describe (a plain value, or a larger array) go through this
 * call. It is ioctl(2); a platform whose driver is reached another way
 * points it there. */
typedef int (*UPDT_FLASH_DRIVER_CALL)(int fd, unsigned long ulRequest, void *pArg);
extern UPDT_FLASH_DRIVER_CALL gpfnUPDTFlashDriverCall;

/* ------------------------------------------------------------------------
 * Multi-system flash layout
 *
 * Eight partitions share a flash of 967 erase blocks of 16384 bytes, which
 * the driver behind "/dev/mtd0" can re-cut; partition i is "/dev/mtd<i>"
 * and row i of gBootPatchInfo. Order: UPDTMSysGetPartitionInfo,
 * UPDTMSysInitPatchInfo, UPDTBackupOldPartition, UPDTMSysDoPatch, and on a
 * later failure UPDTMSysRollBack with the flag that UPDTMSysDoPatch left.
 * The entry arrays hold 8 entries.
 * ---------------------------------------------------------------------- */

#define UPDT_MSYS_PARTITIONS 8
#define UPDT_MSYS_FLASH_UNITS 967

/* Fills 8 entries with the present layout: sizes and data lengths from the
 * driver, names from the rows' part, starts one after the other. Returns
 * 8, or -1 (logged). */
int UPDTMSysGetPartitionInfo(FIS_ENTRY *rgPart);

/* Prepares the patch table against the layout (row i with entry i) and
 * sets gEraseBlockSize to 16384. Returns 0, or -1 (logged) for bad
 * arguments or data of more than 967 blocks in all, kept partitions
 * counted. */
int UPDTMSysInitPatchInfo(const FIS_ENTRY *rgPart, int cPart);

/* Formats the flash for 967 units and cuts it into 8 partitions of
 * rgUnits[i] units. Returns 0, or -1 (logged). */
int UPDTMSysFormat(const uint32_t *rgUnits, int cUnits);

/* Writes the images with dd: every row when *pfAll is not 0, else the rows
 * marked to be written. When a partition is too small, blocks are moved
 * first (ErrUPDTAdjustPartitionSize), the flash is re-cut and *pfAll set to
 * 1. A row whose image is missing gets its partition's backup. In group
 * mode a missing image before a re-cut fails with the flash untouched.
 * Progress 'P' 65 + 5 x i. Returns 0, or -1 (logged; partitions written
 * stay written). */
int UPDTMSysDoPatch(const FIS_ENTRY *rgPart, int cPart, int *pfAll);

/* Writes every partition back from its backup, re-cutting the flash to
 * the entries' sizes first when fReformat is 1. Progress as
 * UPDTMSysDoPatch. Returns 0, or -1 (logged). */
int UPDTMSysRollBack(const FIS_ENTRY *rgPart, int cPart, int fReformat);

/* ------------------------------------------------------------------------
 * File copy and verification with progress
 * ---------------------------------------------------------------------- */

/* Bytes copied or compared so far by all UPDTCopyFile and UPDTVerifyFile
 * calls; each chunk adds to it and nothing here resets it. */
extern uint64_t gCopyDoneBytes;
/* The byte count that stands for progress 100; set it (above 0) before the
 * first copy. While it is 0 the operations write no progress. */
extern uint64_t gCopyTotalBytes;

/* Copies szSrc onto szDst, which must exist already (a device or a file;
 * it is neither created nor truncated), cbChunk bytes at a time. After each
 * chunk the progress is 'P' 60 + gCopyDoneBytes * 40 / gCopyTotalBytes.
 * Returns 0 when the whole source was copied (a source whose length is not
 * cbExpected is only logged), -1 for a NULL path, a cbExpected or cbChunk
 * of 0, or a failed open, allocation, read or write (logged; what was
 * written stays). */
int UPDTCopyFile(const char *szSrc, const char *szDst, uint64_t cbExpected, uint64_t cbChunk);

/* Compares szFileA with the same number of leading bytes of szFileB, chunk
 * by chunk, with progress as UPDTCopyFile. Returns 0 when they agree (B may
 * be longer; an A whose length is not cbExpected is only logged), -1 for
 * bad arguments, a failed open, allocation or read, B shorter than A, or a
 * difference (logged with the offset of the differing chunk). */
int UPDTVerifyFile(const char *szFileA, const char *szFileB, uint64_t cbExpected, uint64_t cbChunk);

/* ------------------------------------------------------------------------
 * Boot-image verification and factory partition
 * ---------------------------------------------------------------------- */

/* Verifies szDir against its checksum.qiro (non-strict). 0 or -1. */
int QIROBootVerifyPatch(const char *szDir);

/* Verification flags for the factory partition: 0 no factory upgrade is
 * needed (the answer for every model), above 0 flags for
 * QIROFactoryVerifyPatch, below 0 a failed check. */
int QIROFactoryCheckPatch(void);

/* Verifies the factory partition mounted at "/tmp/bootmnt": bit 0 its
 * "boot/grub/" directory, flags above 1 its root, in that order. Returns 0,
 * or -1 for flags 0 or the first failed verification. */
int QIROFactoryVerifyPatch(int flags);

/* The factory step, up to five attempts without pause: check, mount boot
 * partition 1 under the boot lock, verify, unmount. Returns 0 on success or
 * when nothing is to be done; 21 when the partition cannot be mounted or
 * verified (or pGroupFail is NULL); the negative value of a failed check.
 * *pGroupFail is set to 1 when a verification failed in group mode (the
 * step then ends at once with 21), else 0. */
int UPDTFactoryUpdate(int *pGroupFail);

/* The BIOS step of this platform: logs that it is skipped; returns 0. */
int UPDTBiosUpgradeSkip(void);

/* ------------------------------------------------------------------------
 * Flash step
 * ---------------------------------------------------------------------- */

/* Closing path of the update run that a failed step asks for. */
#define UPDT_PATH_RETURN   0 /* back to the start directory and report */
#define UPDT_PATH_ROLLBACK 1 /* restore the boot images first (outside group
                              * mode and when a flash step was performed) */

/* The eMMC boot partition of platforms without the two boot partitions. */
#define UPDT_EMMC_BOOT_DEVICE "/dev/sda4"
/* The patch's boot-loader script, run when the patch carries it. */
#define UPDT_UBOOT_SCRIPT "uboot_do_upd.sh"

/* The flash step. Enters gUpdateDir again (the absolute patch directory of
 * the run, so a relative program path does not matter), runs the patch's
 * boot-loader script, then writes the patch's boot images: with
 * bBootPartitions into boot partition 2 under the boot lock (gBootPatchInfo:
 * scan, backup to "<gVolumePath>/qirob@ckup" outside group mode, up to five
 * install-and-verify attempts with a 5 s pause before each verification,
 * the factory step, in group mode the special factory update when the patch
 * holds ".update_qiroboot1"); else with gSupportEmmcBoot into "/dev/sda4"
 * (gEmmcPatchInfo, one attempt; a "/tmp/bootmnt" that is not a directory
 * of our own, a link for instance, ends the step with 21 before anything
 * is written); else only the script runs. bSmallUpdate
 * (-r) installs without checksum lines and does not verify. Writes progress
 * 'A' 10, then 'P' values.
 * Returns 0 on success with *pbNoRollback cleared. Otherwise the updater's
 * error code (3, 15, 16, 19, 21 or the factory step's result), with the
 * stage letter of the failure ('A' or 'P') in *pcStage and its closing path
 * (UPDT_PATH_RETURN or UPDT_PATH_ROLLBACK) in *pPath; *pbNoRollback is
 * cleared when the path is a rollback. Nothing is left mounted at
 * "/tmp/bootmnt" by this step. The pointers must not be NULL. */
int UPDTFlashUpdate(int bBootPartitions, int bSmallUpdate, int *pbNoRollback, char *pcStage,
                    int *pPath);

/* ------------------------------------------------------------------------
 * Archive step
 * ---------------------------------------------------------------------- */

/* What the archive step places on gVolumePath. */
#define UPDT_ARCHIVE_TAR     "QiroUpgrade.tar"      /* "hda1.tgz" decompressed */
#define UPDT_ARCHIVE_TGZ     "QiroUpgrade.tar.gz"   /* "hda1.tgz" moved */
#define UPDT_PACKAGES        "QiroUpgradePackages"
#define UPDT_INDEXDB         "QiroUpgradeIndexdb.txz"
#define UPDT_QIROHDPACK_IMG  "QiroUpgradeQirohdpackImg.txz"
/* The recover patch on the disk's system partition (mounted at "/tmpRoot"),
 * and the scratch list of its checksum lines (made afresh by each copy;
 * appended to only while it is a regular file). */
#define UPDT_RECOVER_PATCH_DIR "/.qiro/patch"
#define UPDT_RECOVER_LIST      "/tmp/checksum.qiro.recover"

/* The archive step; the current directory must be the patch directory
 * gUpdateDir. Unless the platform is usbvarn, first copies the patch's
 * files with their lines of the patch's "checksum.qiro" into
 * "/tmpRoot/.qiro/patch" of the disk's system partition (a failure is fatal
 * only on dual-head systems: 61). Then places "hda1.tgz" on gVolumePath:
 * decompressed into "QiroUpgrade.tar" with bForceDecompress or when the
 * volume has the four extract sizes of *pPatch (KB; NULL counts as 0) plus
 * 10240 KB free, writing progress 'C' 0..70 meanwhile, else moved to
 * "QiroUpgrade.tar.gz"; then writes the one-line "checksum.qiro" beside it.
 * A failure there removes what was placed (UPDTRemoveUpgradeFiles) and
 * returns 26. Then writes 'C' 70 and moves "packages" (replacing an old
 * "QiroUpgradePackages"), "indexdb.txz" and "qirohdpack_img.txz" to the
 * volume; those moves only log their failures. Returns 0, 61 or 26; the
 * failures' stage is 'C' and their path the rollback. */
int UPDTMoveUpgradeFiles(const PatchVersionInfo *pPatch, int bForceDecompress);

/* Removes from gVolumePath what the archive step placed there (the volume's
 * "checksum.qiro" stays). A moved archive whose "hda1.tgz" is no longer in
 * gUpdateDir is moved back there instead of being deleted, so the only copy
 * of the system archive survives. Failures are only logged. */
void UPDTRemoveUpgradeFiles(void);

/* Progress (0..100, clamped by UPDTProgressSet) while the decompression has
 * written cbWritten bytes of the kbExpected KB it should produce:
 * (int)((int32_t)((cbWritten / 1024) * 100 / kbExpected) * 0.7). A
 * kbExpected of 0 or below is unknown and gives 0. */
int UPDTDecompressProgress(int64_t cbWritten, int64_t kbExpected);

#ifdef __cplusplus
}
#endif

#endif /* UPDATER_H */
