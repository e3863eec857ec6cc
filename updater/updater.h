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
 * is NULL); -2 the lock was not obtained (file unchanged); -3 the write or
 * its flush failed. The lock is held only while writing. */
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
 * (gEmmcPatchInfo, one attempt); else only the script runs. bSmallUpdate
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
 * and the scratch list of its checksum lines. */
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
