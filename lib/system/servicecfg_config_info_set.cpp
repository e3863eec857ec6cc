// Replacing the array that a config-info id names, in its layer's file.

#include "servicecfg_internal.h"

#include <json-c/json.h>

// A new array of the list's strings, in list order, duplicates kept.
static json_object *ArrayFromList(const QKIT_LIST *pList)
{
    json_object *pArray = json_object_new_array();
    if (pArray == NULL)
        return NULL;
    for (int i = 0; i < pList->nItem; i++) {
        json_object *pStr = json_object_new_string(QKITListGet(pList, i));
        if (pStr == NULL || json_object_array_add(pArray, pStr) != 0) {
            json_object_put(pStr);
            json_object_put(pArray);
            return NULL;
        }
    }
    return pArray;
}

int QIROServiceCfgConfigInfoSet(const char *szServ, int id, const QKIT_LIST *pList)
{
    const SERVICE_CFG_INFO_ENTRY *pEntry = ServiceCfgConfigInfoFind(id);
    if (szServ == NULL || pEntry == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    // That layer's file alone: the other layers must not leak into it.
    json_object *pLayer = QIROServiceCfgLayerObjectGet(szServ, pEntry->layer);
    if (pLayer == NULL) {
        syslog(LOG_ERR, "%s:%d Failed to get json object for set service config info", __FILE__, __LINE__);
        return -1;
    }

    int ret = -1;
    json_object *pHolder = pLayer;
    json_object *pArray = NULL;
    if (!json_object_is_type(pLayer, json_type_object)) {
        QKIT_ERR_SET(QKIT_ERR_JSON_FORMAT);
        goto out;
    }

    if (pEntry->szParent != NULL) {
        if (!json_object_object_get_ex(pLayer, pEntry->szParent, &pHolder) ||
            !json_object_is_type(pHolder, json_type_object)) {
            json_object_object_del(pLayer, pEntry->szParent);
            pHolder = json_object_new_object();
            if (pHolder == NULL || json_object_object_add(pLayer, pEntry->szParent, pHolder) != 0) {
                json_object_put(pHolder);
                QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
                goto out;
            }
        }
    }

    json_object_object_del(pHolder, pEntry->szKey);
    if (pList != NULL && pList->nItem > 0) {
        // Writing the file without the new array would lose the old one.
        pArray = ArrayFromList(pList);
        if (pArray == NULL || json_object_object_add(pHolder, pEntry->szKey, pArray) != 0) {
            json_object_put(pArray);
            QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
            goto out;
        }
    }

    ret = QIROServiceCfgRootObjectSet(szServ, pLayer, pEntry->layer);
out:
    json_object_put(pLayer);
    return ret;
}
