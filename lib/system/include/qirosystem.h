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

/* A service's configuration is one JSON object kept in up to three layer
 * files ("%s" is the service's name, its base file's name less ".cfg").
 * The base must exist and pass QIROServiceCfgValidate; the override and the
 * runtime layer are optional and overlay the base key by top-level key, the
 * runtime layer last. Every read parses the files again; nothing is cached.
 *
 * JSON values are json-c objects with reference counts: a function that
 * returns one hands a reference to the caller, who releases it with
 * json_object_put. */
struct json_object;

#define SERVICE_CFG_LAYER_BASE     0 /* "/usr/qiro/etc/qiroservice.d/%s.cfg" */
#define SERVICE_CFG_LAYER_OVERRIDE 1 /* "/usr/qiro/etc/qiroservice.override/%s.cfg" */
#define SERVICE_CFG_LAYER_RUNTIME  2 /* "/run/qiroservice/service/%s.cfg" */

/* Config-info ids: each names one array of strings of a configuration. A
 * call names exactly one id; an OR of two ids is no id. */
#define SERVICE_CFG_INFO_VOLUME               1   /* required_resource.volume, override */
#define SERVICE_CFG_INFO_SHARE                2   /* required_resource.share, override */
#define SERVICE_CFG_INFO_UPSTART              4   /* init_job_map.upstart, override */
#define SERVICE_CFG_INFO_SYSV                 8   /* init_job_map.sysv, override */
#define SERVICE_CFG_INFO_REQUIRED_SERVICE     16  /* required_qiroservice, override */
#define SERVICE_CFG_INFO_CONFLICT_SERVICE     32  /* conflict_qiroservice, override */
#define SERVICE_CFG_INFO_FIREWALL_SECTION_MAP 64  /* firewall_section_map, override */
#define SERVICE_CFG_INFO_CUSTOM               128 /* top-level custom, runtime */
#define SERVICE_CFG_INFO_REQUEST_SERVICE      256 /* request_service, override */

/* One row of the config-info table: the array's key, the object that holds
 * it (NULL: the top level) and the layer whose file receives changes. */
typedef struct {
    int id;
    const char *szKey;
    const char *szParent;
    int layer;
} SERVICE_CFG_INFO_ENTRY;

/* The config-info table, static and read-only, ended by a row whose szKey
 * is NULL. */
const SERVICE_CFG_INFO_ENTRY *QIROServiceCfgConfigInfoTableGet(void);

/* Writes the layer's file path for szServ into szPath (cut to cbPath - 1
 * characters). Returns 0, or -1 with QKIT_ERR_BAD_PARAMETERS: szServ or
 * szPath NULL, cbPath not positive, layer not 0..2, or a name holding '/'. */
int QIROServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath);

/* The object of one layer, or NULL. The base layer must be a valid object
 * file. An override or runtime file that is missing or does not parse
 * reads as an empty object; one that holds another JSON value than an
 * object is deleted and gives NULL. NULL records QKIT_ERR_BAD_PARAMETERS
 * for a NULL name; other failures are only logged or leave the callee's
 * record. */
struct json_object *QIROServiceCfgLayerObjectGet(const char *szServ, int layer);

/* Overlays each top-level member of pSrc on pDst (pSrc's value replaces
 * pDst's, both objects then share it). Does nothing unless both are
 * distinct JSON objects. */
void QIROServiceCfgObjectMerge(struct json_object *pSrc, struct json_object *pDst);

/* The merged configuration (base, override, runtime), or NULL when the base
 * layer gives NULL (QKIT_ERR_BAD_PARAMETERS for a NULL name). */
struct json_object *QIROServiceCfgRootObjectGet(const char *szServ);

/* Copies the merged configuration's top-level string member szKey into
 * szBuf (cut to cbBuf - 1 characters). Returns 1 when copied, 0 when the
 * member is absent or null (szBuf untouched), -1 with
 * QKIT_ERR_BAD_PARAMETERS (argument NULL, cbBuf not positive),
 * QKIT_ERR_JSON_FORMAT (not a string) or the merged read's failure. */
int QIROServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szBuf, int cbBuf);

/* 1 when the merged "is_package" is exactly "yes", else 0 (also on any
 * failure; QKIT_ERR_BAD_PARAMETERS for a NULL name). */
int QIROServiceIsPackage(const char *szService);

/* Appends the string elements of pObj's array member szKey that *ppList
 * does not hold yet; other elements are skipped. Returns the list's item
 * count, 0 when there is no such array, -1 with QKIT_ERR_BAD_PARAMETERS
 * (argument NULL) or the list's error when an append fails. */
int QIROServiceCfgListGetFromArray(struct json_object *pObj, const char *szKey, QKIT_LIST **ppList);

/* Appends the strings of the array named by id, as the merged
 * configuration has it, to *ppList (not cleared first), without
 * duplicates. Returns 0, or -1 with QKIT_ERR_BAD_PARAMETERS (argument
 * NULL, id not in the table), QKIT_ERR_JSON_FORMAT (holding object not an
 * object) or the merged read's failure. */
int QIROServiceCfgConfigInfoGet(const char *szServ, int id, QKIT_LIST **ppList);

/* Replaces the array named by id in the file of the id's layer (that file
 * alone) by pList's strings, in order; a NULL or empty list removes the
 * member. Returns 0, or -1 with QKIT_ERR_BAD_PARAMETERS (szServ NULL, id
 * not in the table), the layer read's failure, or the write's. */
int QIROServiceCfgConfigInfoSet(const char *szServ, int id, const QKIT_LIST *pList);

/* Replaces szPath whole by pObj in json-c's pretty format: makes the
 * directory (root-owned, 0755), writes a temporary file beside the target,
 * renames it over the target and sets mode 0644. Returns 0, or -1 with
 * QKIT_ERR_BAD_PARAMETERS, the directory's error, QKIT_ERR_OPEN_FAILED
 * (no temporary file), QKIT_ERR_WRITE_FAILED or QKIT_ERR_RENAME_FAILED;
 * no temporary file is left behind. A failed chmod gives -1 with the
 * record unchanged, the new file already in place. */
int QIROServiceCfgFileWrite(const char *szPath, struct json_object *pObj);

/* Writes pObj as the layer's file of szServ (QIROServiceCfgFileWrite).
 * Returns 0 or -1 (QKIT_ERR_BAD_PARAMETERS for NULL arguments). */
int QIROServiceCfgRootObjectSet(const char *szServ, struct json_object *pObj, int layer);

/* Appends the full paths of the valid base files to *ppList and moves
 * invalid ones into "/usr/qiro/etc/qiroservice.d/error". Returns 0, or -1
 * with QKIT_ERR_BAD_PARAMETERS or the core library's error. */
int QIROServiceCfgEnum(QKIT_LIST **ppList);

/* Appends the names of the services with a valid base file to *ppList.
 * Returns 0, or -1 as QIROServiceCfgEnum. */
int QIROServiceEnum(QKIT_LIST **ppList);

/* ------------------------------------------------------------------------
 * Hardware commands and power-on schedule
 * ---------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* QIROSYSTEM_H */
