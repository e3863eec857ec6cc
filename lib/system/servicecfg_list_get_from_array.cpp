// The strings of a JSON array member, gathered into a list.

#include "servicecfg_internal.h"

#include <json-c/json.h>

int QIROServiceCfgListGetFromArray(json_object *pObj, const char *szKey, QKIT_LIST **ppList)
{
    if (pObj == NULL || szKey == NULL || ppList == NULL || *ppList == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    json_object *pArray = NULL;
    if (!json_object_object_get_ex(pObj, szKey, &pArray) || !json_object_is_type(pArray, json_type_array))
        return 0;

    size_t n = json_object_array_length(pArray);
    for (size_t i = 0; i < n; i++) {
        json_object *pElem = json_object_array_get_idx(pArray, i);
        if (!json_object_is_type(pElem, json_type_string))
            continue;
        const char *sz = json_object_get_string(pElem);
        // An item that did not make it into the list must not pass unseen.
        if (QKITListFind(*ppList, sz) < 0 && QKITListAppend(ppList, sz) < 0)
            return -1;
    }
    return (*ppList)->nItem;
}
