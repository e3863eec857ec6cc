// Overlay of one configuration layer on another, key by top-level key.

#include "servicecfg_internal.h"

#include <json-c/json.h>

void QIROServiceCfgObjectMerge(json_object *pSrc, json_object *pDst)
{
    // Merging an object into itself would free each member while it is
    // being moved; there is nothing to change anyway.
    if (pSrc == NULL || pDst == NULL || pSrc == pDst || !json_object_is_type(pSrc, json_type_object) ||
        !json_object_is_type(pDst, json_type_object))
        return;

    json_object_object_foreach(pSrc, szKey, pVal)
    {
        // Deleting first moves the member to the end of pDst's members.
        json_object_object_del(pDst, szKey);
        if (json_object_object_add(pDst, szKey, json_object_get(pVal)) != 0)
            json_object_put(pVal);
    }
}
