/*
 * vquelm_updater.h - checks of the virtual-machine edition (VQUELM) against
 * its host before an update.
 */
#ifndef VQUELM_UPDATER_H
#define VQUELM_UPDATER_H

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Virtual-machine edition checks
 * ---------------------------------------------------------------------- */

/* The host integration tools the check runs. */
#define UPDT_VQUELM_TOOL    "/usr/qiro/bin/qirovquelmtool"
#define UPDT_VQUELM_PREPARE "/usr/qiro/bin/qirovquelmupgradeprepare"

/* Results of UPDTVirtualEditionCheck. */
#define UPDT_VQUELM_OK              0 /* the host allows the update */
#define UPDT_VQUELM_HOST_TOO_OLD    1 /* the host's version is not compatible */
#define UPDT_VQUELM_CHECK_FAILED    2 /* a tool, its reply or its parsing failed */
#define UPDT_VQUELM_PACKAGE_TOO_OLD 3 /* the host's virtualization package is too old */

/* Asks the host whether this guest may be updated. A guest built up to 7279
 * runs the preparation tool with "7267" "0" (exit 0: allowed; not run to a
 * normal end: 1; other status: 2). A later guest asks the query tool for
 * the host's build and small-fix number (at least 7267 and 0, else 1) and
 * then for its virtualization package version, each of whose first four
 * components must be at least that of "1.1.0-7203" (else 3; no reply and
 * exit status 1 also means 3). Unusable replies give 2; a missing or
 * non-positive guest "buildnumber" in "/etc.defaults/VERSION", or a list
 * that cannot be allocated, gives -1. Everything is logged at LOG_ERR. */
int UPDTVirtualEditionCheck(void);

#ifdef __cplusplus
}
#endif

#endif /* VQUELM_UPDATER_H */
