// Whether a service is an add-on package.

#include "servicecfg_internal.h"

#include <string.h>

int QIROServiceIsPackage(const char *szService)
{
    if (szService == NULL) {
        SERVICE_CFG_ARG_FAIL("((void *)0) != szService");
        return 0;
    }
    char szValue[32];
    return QIROServiceCfgStringValueGet(szService, "is_package", szValue, sizeof(szValue)) == 1 &&
           strcmp(szValue, "yes") == 0;
}
