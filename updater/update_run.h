/*
 * update_run.h - the update run: what the updater does when no mode option
 * decides otherwise, and its helpers.
 *
 * The exit codes of the run are the updater's error codes (0 success; 1 the
 * start directory cannot be opened; 2 it cannot be re-entered at the end;
 * 3, 5-10, 12, 13, 15, 16, 19, 20, 21, 26, 61 from the steps). After a
 * failure the negated code is the last value in "/tmp/update.progress".
 */
#ifndef UPDATE_RUN_H
#define UPDATE_RUN_H

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Update run
 * ---------------------------------------------------------------------- */

/* The boot-image backup directory on gVolumePath, made by the flash step. */
#define UPDT_BOOT_BACKUP_DIR "qirob@ckup"
/* The database dump script of old builds, run by "/bin/sh". */
#define UPDT_DUMP_SCRIPT_PATH "/tmp/.@DDPGDUMP.sh"
/* Systems built up to this number get their database dumped. */
#define UPDT_DUMP_MAX_BUILD 5873
/* The only system build whose packages carry the upgrade reason. */
#define UPDT_RESET_REASON_BUILD "7135"

/* Options of one update run (the command line's -r, -x, -s) and whether
 * the platform has the two boot partitions. */
typedef struct {
    int bSmallUpdate;     /* -r: model test only, no archive step */
    int bForceDecompress; /* -x: always decompress "hda1.tgz" */
    int bFinalStageS;     /* -s: final progress stage 'S' instead of 'R' */
    int bBootPartitions;  /* QIROBootPartitionsExist() at start */
} UPDT_RUN_OPTIONS;

/* The update run: enters the patch directory (the directory of szArgv0,
 * else "<gVolumePath>/upd@te"), analyses the patch (the model test alone
 * with bSmallUpdate, nothing in group mode), runs the patch's
 * "updater_manutil", the flash step (unless the patch holds
 * "noflashupdate"), the archive step (not with -r or -g) and, on systems
 * built up to 5873, the database dump. Success writes 'R' 0 ('S' 0 with
 * bFinalStageS), removes "<gVolumePath>/qirob@ckup", returns to the start
 * directory and returns 0. A failure of the archive step or of the flash
 * step's final checks restores the boot images from the backup and removes
 * the files placed on the volume (not in group mode, not after a skipped
 * flash step); when that restore fails, the backup is kept. Every failure
 * logs and appends "Failed to accomplish the update! (errno = <code>)",
 * writes the negated code as progress and returns the code. */
int UPDTUpdateRun(const char *szArgv0, const UPDT_RUN_OPTIONS *pOpts);

/* The model test of a small update (-r): the running system's "unique"
 * and the one of "<gUpdateDir>/VERSION" agree in their first 128
 * characters, ignoring case. 0, or 12 (logged) when they differ or either
 * cannot be read. */
int UPDTSmallUpdateUniqueCheck(void);

/* On a system whose "/etc.defaults/VERSION" has buildnumber exactly
 * "7135", removes one "quelm-upgrade" entry from the runtime "custom"
 * array of every add-on package service. Failures are only logged. */
void UPDTResetUpgradeReason(void);

/* On a system built up to 5873 (a missing build number reads as 0),
 * writes the database dump script to "/tmp/.@DDPGDUMP.sh" (made afresh,
 * never through a link, mode 0700) and runs it with "/bin/sh"; the script
 * is removed afterwards. Newer systems only get a stale script removed.
 * Failures are only logged. */
void UPDTDumpDatabase(void);

#ifdef __cplusplus
}
#endif

#endif /* UPDATE_RUN_H */
