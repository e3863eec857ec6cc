// Removal from a string list: remove, remove head, remove tail.

#include "qkit.h"

#include <string.h>

const char *QKITListRemove(QKIT_LIST *list, int idx)
{
    if (list == NULL || idx < 0 || idx >= list->nItem) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return NULL;
    }
    // Only the slot is given back; the string's bytes stay readable until
    // the block grows or is cleared.
    const char *s = list->items[idx];
    list->nItem--;
    list->cbFree += (int)sizeof(char *);
    memmove(&list->items[idx], &list->items[idx + 1], (size_t)(list->nItem - idx) * sizeof(char *));
    return s;
}

const char *QKITListRemoveHead(QKIT_LIST *list)
{
    if (list == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return NULL;
    }
    return QKITListRemove(list, 0);
}

const char *QKITListRemoveTail(QKIT_LIST *list)
{
    if (list == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return NULL;
    }
    return QKITListRemove(list, list->nItem - 1);
}
