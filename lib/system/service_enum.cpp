// The names of the services that have a valid base configuration file.

#include "servicecfg_internal.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

int QIROServiceEnum(QKIT_LIST **ppList)
{
    if (ppList == NULL || *ppList == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    QKIT_LIST *pPaths = QKITListAlloc(512);
    if (pPaths == NULL)
        return -1;
    if (QIROServiceCfgEnum(&pPaths) != 0) {
        QKITListFree(pPaths);
        return -1;
    }

    int ret = 0;
    for (int i = 0; i < pPaths->nItem; i++) {
        const char *szPath = QKITListGet(pPaths, i);
        const char *szSlash = strrchr(szPath, '/');
        // Room for any file name, so that no name is cut short.
        char szName[NAME_MAX + 1];
        snprintf(szName, sizeof(szName), "%s", szSlash != NULL ? szSlash + 1 : szPath);
        size_t len = strlen(szName);
        szName[len >= 4 ? len - 4 : 0] = '\0'; // ".cfg"
        if (QKITListAppend(ppList, szName) < 0) {
            ret = -1;
            break;
        }
    }
    QKITListFree(pPaths);
    return ret;
}
