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

/* ------------------------------------------------------------------------
 * Patch file list
 * ---------------------------------------------------------------------- */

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
