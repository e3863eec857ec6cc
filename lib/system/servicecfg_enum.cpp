// Listing the valid base configuration files; invalid ones are moved aside.

#include "servicecfg_internal.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static const char gBaseDir[] = "/usr/qiro/etc/qiroservice.d";
static const char gErrorDir[] = "/usr/qiro/etc/qiroservice.d/error";

static bool HasCfgSuffix(const char *szName)
{
    size_t len = strlen(szName);
    return len >= 4 && strcmp(szName + len - 4, ".cfg") == 0;
}

// Moves an invalid base file into the error directory, replacing a file of
// that name there. Failures are logged; the enumeration goes on.
static void MoveToErrorDir(const char *szFrom, const char *szName)
{
    char szTo[PATH_MAX];
    snprintf(szTo, sizeof(szTo), "%s/%s", gErrorDir, szName);
    // Tried for every file: an existing directory is logged like any other
    // failure, and the move is tried all the same.
    if (mkdir(gErrorDir, 0755) != 0)
        syslog(LOG_ERR, "%s:%d Failed to mkdir [%s] errno=%d/%m", __FILE__, __LINE__, gErrorDir, errno);
    if (rename(szFrom, szTo) != 0)
        syslog(LOG_ERR, "%s:%d Failed to move file [%s] to [%s] errno=%d/%m", __FILE__, __LINE__, szFrom,
               szTo, errno);
}

int QIROServiceCfgEnum(QKIT_LIST **ppList)
{
    if (ppList == NULL || *ppList == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    QKIT_LIST *pNames = QKITListAlloc(1024);
    if (pNames == NULL)
        return -1;
    if (QKITFileEnumDir(gBaseDir, NULL, &pNames, QKIT_ENUM_FILE) < 0) {
        QKITListFree(pNames);
        return -1;
    }

    int ret = 0;
    for (int i = 0; i < pNames->nItem; i++) {
        const char *szName = QKITListGet(pNames, i);
        if (!HasCfgSuffix(szName))
            continue;
        // Any file name fits whole: a cut path would name another file.
        char szPath[PATH_MAX];
        snprintf(szPath, sizeof(szPath), "%s/%s", gBaseDir, szName);
        if (QIROServiceCfgValidate(szPath) != 0) {
            MoveToErrorDir(szPath, szName);
        } else if (QKITListAppend(ppList, szPath) < 0) {
            ret = -1;
            break;
        }
    }
    QKITListFree(pNames);
    return ret;
}
