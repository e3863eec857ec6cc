// A top-level string member of a service's merged configuration.

#include "servicecfg_internal.h"

#include <json-c/json.h>

#include <stdio.h>

int QIROServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szBuf, int cbBuf)
{
    if (szServ == NULL || szKey == NULL || szBuf == NULL || cbBuf <= 0) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    json_object *pRoot = QIROServiceCfgRootObjectGet(szServ);
    if (pRoot == NULL)
        return -1;

    int ret;
    json_object *pVal = NULL;
    // A member set to null counts as absent.
    if (!json_object_object_get_ex(pRoot, szKey, &pVal) || pVal == NULL) {
        ret = 0;
    } else if (!json_object_is_type(pVal, json_type_string)) {
        QKIT_ERR_SET(QKIT_ERR_JSON_FORMAT);
        ret = -1;
    } else {
        snprintf(szBuf, cbBuf, "%s", json_object_get_string(pVal));
        ret = 1;
    }
    json_object_put(pRoot);
    return ret;
}
