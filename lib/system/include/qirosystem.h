/*
 * qirosystem.h - the system library: volumes, file systems, service
 * configuration, boot partitions and devices.
 *
 * Functions follow the core library's rules (qkit.h): failure through the
 * result and, where a declaration says so, the process-wide error record.
 */
#ifndef QIROSYSTEM_H
#define QIROSYSTEM_H

#include "qkit.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Volume paths
 * ---------------------------------------------------------------------- */

/* Volume kinds; a parsed path has exactly one. */
typedef enum {
    VOL_TYPE_INTERNAL = 0x01, /* "/volume%d", also a snapshot "/volume%d.snap_%d" */
    VOL_TYPE_X = 0x02,        /* "/volumeX%d" */
    VOL_TYPE_USB = 0x04,      /* "/volumeUSB%d" */
    VOL_TYPE_SATA = 0x08,     /* "/volumeSATA%d", or "/volumeSATA/satashare" */
    VOL_TYPE_GLUSTER = 0x40,  /* "/volumeGluster%d" */
} VOL_TYPE;

typedef struct {
    int volNum;  /* the number after the prefix; 0 when no digits follow */
    int volType; /* one VOL_TYPE bit */
} VOL_NUM_INFO;

typedef struct {
    char szVolPath[128]; /* root of the volume or share; cut to 127 characters */
    int volType;         /* one VOL_TYPE bit */
} VOL_PATH_INFO;

/* The volume kind and number of path ("/volume1/share" gives 1, INTERNAL).
 * Returns 1 with *info filled; 0 when path is no supported volume path
 * (noted at LOG_DEBUG, *info untouched); -1 with QKIT_ERR_BAD_PARAMETERS
 * for a NULL argument. */
int QIROVolumeNumGet(const char *path, VOL_NUM_INFO *info);

/* Reduces path to the root of its volume or share ("/volumeUSB1/usbshare2-3/x"
 * gives "/volumeUSB1/usbshare2-3", USB). Returns 0 with *info filled; -1
 * for a path of no known form (error record untouched) or for a NULL
 * argument (QKIT_ERR_BAD_PARAMETERS). */
int QIROVolumePathParse(const char *path, VOL_PATH_INFO *info);

/* ------------------------------------------------------------------------
 * File-system information and mount enumeration
 * ---------------------------------------------------------------------- */

/* ------------------------------------------------------------------------
 * Making directory paths
 * ---------------------------------------------------------------------- */

/* Makes szPath and every missing directory above it, like "mkdir -p".
 * szPath: absolute or relative, not empty; the caller's string is not
 * changed. pszErrPos (may be NULL) receives a pointer into szPath: on
 * success its end (the NUL, or a trailing "/"), on a failure the character
 * just after the component that failed; it is not written when the
 * arguments are refused or memory runs out.
 * bReplaceNonDir: a component that exists and is no directory is removed
 * and made a directory; without it that is a failure.
 * uid, gid: owner of the directories this call creates; both (uid_t)-1 and
 * (gid_t)-1 leave the owner to the system, a single -1 stands for the
 * effective id. mode: their exact mode (the umask is 0 meanwhile and put
 * back before returning); (mode_t)-1: 0777 under the umask. Directories
 * that exist already keep their owner and mode.
 * Returns 0 when the whole path exists as directories; -1 with errno and
 * the error record set: QKIT_ERR_BAD_PARAMETERS (NULL or empty path),
 * QKIT_ERR_OUT_OF_MEMORY, QKIT_ERR_FILE_EXISTS (last component is no
 * directory; EEXIST), QKIT_ERR_NOT_DIR (an earlier one; ENOTDIR),
 * QKIT_ERR_MKDIR_FAILED. Directories made before a failure stay. */
int QIROFSMkdirP(const char *szPath, const char **pszErrPos, int bReplaceNonDir, uid_t uid,
                 gid_t gid, mode_t mode);

/* ------------------------------------------------------------------------
 * Patch file list
 * ---------------------------------------------------------------------- */

/* Lists the regular files of directory (as its listing types them, no
 * stat) into rgszPathInfo, one NUL-terminated name per 64-byte slot from
 * slot 0, in listing order, leaving out "hda1.tgz", "indexdb.txz",
 * "qirohdpack_img.txz", "checksum.qiro" and "RedBoot.msys" (exact names).
 * cbPathInfo is the array's size in bytes; only whole slots are used. A
 * name of 64 characters or more fits no slot: it is left out and logged.
 * Returns 0 with *count set to the slots filled; -7 when there are more
 * names than slots (all slots filled, *count says so); -5 when the
 * directory cannot be opened, -1 for a NULL argument or a size of 0 or
 * less (*count untouched in both). Logs failures; sets no error record. */
int QIROSystemPatchFileGet(const char *directory, char rgszPathInfo[][64], int cbPathInfo,
                           int *count);

/* ------------------------------------------------------------------------
 * Boot lock and boot-partition mounts
 * ---------------------------------------------------------------------- */

/* ------------------------------------------------------------------------
 * Checksum files and sampling
 * ---------------------------------------------------------------------- */

/* ------------------------------------------------------------------------
 * Hardware and device queries
 * ---------------------------------------------------------------------- */

/* ------------------------------------------------------------------------
 * Service configuration files and validation
 * ---------------------------------------------------------------------- */

/* Checks a service's base configuration file: readable, JSON, and every
 * member that the rule table names present when required, of the rule's
 * JSON type, and, for arrays, not empty. Returns 0 when the file passes,
 * -1 otherwise with QKIT_ERR_BAD_PARAMETERS (szPath NULL),
 * QKIT_ERR_FILE_NOT_EXIST, QKIT_ERR_SYSTEM (not accessible otherwise) or
 * QKIT_ERR_JSON_FORMAT (not JSON, or a rule not met; the rule is logged).
 * The file is never changed. */
int QIROServiceCfgValidate(const char *szPath);

/* ------------------------------------------------------------------------
 * Hardware commands and power-on schedule
 * ---------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* QIROSYSTEM_H */
