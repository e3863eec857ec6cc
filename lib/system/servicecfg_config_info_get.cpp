// Reading the array that a config-info id names.

#include "servicecfg_internal.h"

#include <json-c/json.h>

int QIROServiceCfgConfigInfoGet(const char *szServ, int id, QKIT_LIST **ppList)
{
    if (szServ == NULL || ppList == NULL || *ppList == NULL || ServiceCfgConfigInfoFind(id) == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    json_object *pRoot = QIROServiceCfgRootObjectGet(szServ);
    if (pRoot == NULL)
        return -1;

    int ret = 0;
    if (!json_object_is_type(pRoot, json_type_object)) {
        QKIT_ERR_SET(QKIT_ERR_JSON_FORMAT);
        ret = -1;
    }
    const SERVICE_CFG_INFO_ENTRY *pEntry = QIROServiceCfgConfigInfoTableGet();
    for (; ret == 0 && pEntry->szKey != NULL; pEntry++) {
        if (pEntry->id != id)
            continue;
        json_object *pHolder = pRoot;
        if (pEntry->szParent != NULL) {
            // A missing (or null) parent holds nothing; that is no failure.
            if (!json_object_object_get_ex(pRoot, pEntry->szParent, &pHolder) || pHolder == NULL)
                continue;
            if (!json_object_is_type(pHolder, json_type_object)) {
                QKIT_ERR_SET(QKIT_ERR_JSON_FORMAT);
                ret = -1;
                break;
            }
        }
        if (QIROServiceCfgListGetFromArray(pHolder, pEntry->szKey, ppList) < 0)
            ret = -1;
    }
    json_object_put(pRoot);
    return ret;
}
