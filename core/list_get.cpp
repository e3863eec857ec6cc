// Reading one item of a string list.

#include "qkit.h"

const char *QKITListGet(const QKIT_LIST *list, int idx)
{
    if (list == NULL || idx < 0 || idx >= list->nItem) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return NULL;
    }
    return list->items[idx];
}
