/*
 * updater_util.h - the updater's version records, version gates and the
 * pre-check for the user interface.
 *
 * The functions return 0 or -1 and hand the updater's error code (the exit
 * status of the program) back through an int out-parameter; they log their
 * failures to the system log and never write the libraries' error record.
 */
#ifndef UPDATER_UTIL_H
#define UPDATER_UTIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Version records
 * ---------------------------------------------------------------------- */

/* The installed system: "/etc.defaults/qiroinfo.conf" and
 * "/etc.defaults/VERSION" below a root directory. */
typedef struct {
    int major;                  /* "majorversion" */
    int minor;                  /* "minorversion" */
    int quelmVersion;           /* major * 100 + minor % 100 */
    int buildNumber;            /* "buildnumber" */
    int buildPhase;             /* "buildphase" */
    char szProductVersion[33];  /* "productversion"; empty when absent */
    char szUnique[129];         /* "unique" of qiroinfo.conf: model identifier */
    char szOsName[9];           /* "os_name" of qiroinfo.conf; "QUELM" when absent */
} SysVersionInfo;

/* The patch: the "VERSION" file of the patch directory. Sizes in KB. */
typedef struct {
    char szUnique[129];         /* "unique": model the patch is built for */
    char szProductVersion[33];  /* "productversion"; empty when absent */
    int major;                  /* "majorversion" */
    int minor;                  /* "minorversion" */
    int buildPhase;             /* "buildphase" */
    int buildNumber;            /* "buildnumber" */
    int quelmVersion;           /* major * 100 + minor % 100 */
    int64_t extractSize;              /* "extractsize": extracted "hda1.tgz" */
    int64_t packageExtractSize;       /* "packageextractsize" */
    int64_t indexdbExtractSize;       /* "indexdbextractsize" */
    int64_t qirohdpackImgExtractSize; /* "qirohdpackimgextractsize" */
} PatchVersionInfo;

/* Fills *pInfo (cleared by the caller) for the system below szRoot ("/" for
 * the running system, "/tmpRoot" for a disk mounted by the installer).
 * Numbers follow strtol; a record is valid when buildNumber is not 0 and
 * quelmVersion is above 99. Returns 0 with a valid record; -1 with *pErr
 * set to 8 ("unique" of qiroinfo.conf unreadable) or 6 (VERSION unreadable,
 * a required key missing or too long, or an invalid record); -1 without
 * touching *pErr when an argument is NULL. On failure *pInfo may be partly
 * written. Logs each failure at LOG_ERR. */
int UPDTGetSysVersionInfo(const char *szRoot, SysVersionInfo *pInfo, int *pErr);

/* Fills *pInfo (cleared by the caller) from "<szDir>/VERSION". Returns 0
 * with a valid record (rule as above); -1 with *pErr set to 7 (VERSION
 * missing, empty, not a regular file, without owner-read permission, a
 * required key missing or too long, or an invalid record) or 9 ("unique"
 * unreadable); -1 without touching *pErr when an argument is NULL. On
 * failure *pInfo may be partly written. Logs failures at LOG_ERR (not the
 * missing "unique"). */
int UPDTGetPatchVersionInfo(const char *szDir, PatchVersionInfo *pInfo, int *pErr);

/* ------------------------------------------------------------------------
 * Version gates and blocked packages
 * ---------------------------------------------------------------------- */

/* One add-on package: its directory under "/var/packages" and the label the
 * user sees. It counts as enabled when "/var/packages/<szDir>/enabled" is a
 * regular file (links followed). */
typedef struct {
    const char *szDir;
    const char *szLabel;
} UPDTPackageRow;

/* The 12 add-on packages whose presence blocks an update from a system
 * built from 5565 to 7277, in the order they are tested and listed. */
extern const UPDTPackageRow gBlockedPackages[12];

/* Leaves szText for the user as "extramsg" in "/tmp/update.message" (the
 * line extramsg="<szText>", through QKITFileSetKeyValue). A failed write is
 * logged with the library's error record and changes nothing else. Used by
 * the gates and by the space checks of the analysis. */
void UPDTExtraMessageSet(const char *szText);

/* Decides whether the patch may replace the system; in order: both majors
 * at least 2 (else 13); when isRamdisk is 0, a system built before 5565
 * must first reach an intermediate version (20), and one built before 7278
 * must have none of gBlockedPackages enabled (20); then the patch's build
 * must be newer than the system's (on the running system, isRamdisk and
 * isOnDisk both 0) or at least equal (installer, disk) (else 10). A gate
 * that stops the update leaves its reason as "extramsg" in
 * "/tmp/update.message". On success appends "Upgrade from version ... to
 * version ..." to the update log and returns 0. Returns -1 with 10, 13 or
 * 20 in *pErr; -1 without touching *pErr when an argument is NULL. */
int UPDTCheckVersionAndPackages(const SysVersionInfo *pSys, const PatchVersionInfo *pPatch,
                                int isRamdisk, int isOnDisk, int *pErr);

/* Compares dotted version texts component by component (decimal values;
 * "alpha" < "beta" < "rc" < 0, without regard to case; only the first 31
 * characters count). Returns 1 when A is newer, -1 when B is, 0 when equal
 * or when either is NULL. */
int UPDTVersionCompare(const char *szVerA, const char *szVerB);

/* ------------------------------------------------------------------------
 * Pre-check for the user interface
 * ---------------------------------------------------------------------- */

/* Exit codes of the pre-check (option -p) besides 0, nothing to report. */
#define UPDT_PRECHECK_HOST_TOO_OLD      59 /* the host's version is not compatible */
#define UPDT_PRECHECK_HOST_CHECK_FAILED 60 /* the host check failed otherwise */
#define UPDT_PRECHECK_INFORM            62 /* a reason for the user, a refusal, or a failure */
#define UPDT_PRECHECK_PACKAGE_TOO_OLD   63 /* the host's virtualization package is too old */

/* Judges the patch of the program's directory (gProgramPath) against the
 * running system without changing anything, and leaves the verdict for the
 * user interface in "/tmp/customized_reason": "can_continue" ("yes" or
 * "no") and "reason", HTML composed from the patch's texts
 * "<dir>/texts/<gLanguage>/strings". On the virtual-machine edition the
 * host is asked first (59, 60, 63, no verdict). A system built up to 5564
 * is refused with "can_continue" "no" and the "not_enough_version" text,
 * whose one "%s" receives the version to upgrade to first ("%%" is "%";
 * the text is never used as a format). Otherwise the reason lists the
 * enabled packages the new version does not support and a lack of room on
 * the internal volumes, and "can_continue" is "yes". Returns 0 when the
 * reason is empty, else 62; 62 without a verdict file when the texts, the
 * system's or the patch's version record, or a list cannot be had. */
int UPDTPreCheck(void);

/* 0 when an internal volume (read-write "/volume..." mount of the internal
 * kind) has more than 2 x packageExtractSize KB free, or when no internal
 * volume is mounted; -1 otherwise, also when the volumes cannot be listed
 * or pPatch is NULL. Writes no message for the user. */
int CheckPackageSizeFullVolume(const PatchVersionInfo *pPatch);

#ifdef __cplusplus
}
#endif

#endif /* UPDATER_UTIL_H */
