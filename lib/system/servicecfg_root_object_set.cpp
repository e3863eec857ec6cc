// Writing a configuration file whole, and a service's layer file.

#include "servicecfg_internal.h"

#include <json-c/json.h>

#include <errno.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directory part of szPath in szDir; false when there is none to use.
bool DirPartGet(const char *szPath, char *szDir, size_t cbDir)
{
    char szCopy[SERVICE_CFG_PATH_MAX + 1];
    if (snprintf(szCopy, sizeof(szCopy), "%s", szPath) >= (int)sizeof(szCopy))
        return false;
    const char *szDirPart = dirname(szCopy);
    if (szDirPart == NULL || *szDirPart == '\0')
        return false;
    return snprintf(szDir, cbDir, "%s", szDirPart) < (int)cbDir;
}

} // namespace

int QIROServiceCfgFileWrite(const char *szPath, json_object *pObj)
{
    if (szPath == NULL) {
        SERVICE_CFG_ARG_FAIL("((void *)0) != szPath");
        return -1;
    }
    if (pObj == NULL) {
        SERVICE_CFG_ARG_FAIL("NULL != pObj");
        return -1;
    }

    char szDir[SERVICE_CFG_PATH_MAX + 1];
    if (!DirPartGet(szPath, szDir, sizeof(szDir))) {
        syslog(LOG_ERR, "%s:%d faild to get dir path [%s]", __FILE__, __LINE__, szPath);
        return -1;
    }
    if (QIROFSMkdirP(szDir, NULL, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d QIROFSMkdirP(%s) failed. [0x%04X %s:%d] (%m)", __FILE__, __LINE__, szDir,
               QKITErrGet(), QKITErrFileGet(), QKITErrLineGet());
        return -1;
    }

    // A unique name beside the target, so that the rename cannot cross
    // file systems and readers never see a half-written file.
    char szTemp[SERVICE_CFG_PATH_MAX + 8];
    if (snprintf(szTemp, sizeof(szTemp), "%s.XXXXXX", szPath) >= (int)sizeof(szTemp)) {
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }
    int fd = mkstemp(szTemp);
    if (fd < 0) {
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }
    close(fd);

    if (json_object_to_file_ext(szTemp, pObj, JSON_C_TO_STRING_PRETTY) != 0) {
        QKIT_ERR_SET(QKIT_ERR_WRITE_FAILED);
        unlink(szTemp);
        return -1;
    }
    if (rename(szTemp, szPath) != 0) {
        QKIT_ERR_SET(QKIT_ERR_RENAME_FAILED);
        unlink(szTemp);
        return -1;
    }
    if (chmod(szPath, 0644) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to chmod [%s]. errno=%m", __FILE__, __LINE__, szPath);
        return -1;
    }
    return 0;
}

int QIROServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int layer)
{
    if (szServ == NULL || pObj == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    char szPath[SERVICE_CFG_PATH_MAX];
    if (QIROServiceCfgConfigPathGet(layer, szServ, szPath, sizeof(szPath)) != 0)
        return -1;
    return QIROServiceCfgFileWrite(szPath, pObj);
}
