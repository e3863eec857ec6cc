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
