// Growth of a string list: a block of twice the size, compacted.

#include "qkit.h"
#include "qkit_internal.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

QKIT_LIST *QKITListExpand(QKIT_LIST *list)
{
    if (list == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return NULL;
    }
    // cbAlloc is an int: a block that cannot double is as good as no memory.
    if (list->cbAlloc > INT_MAX / 2) {
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return NULL;
    }
    int cb = list->cbAlloc * 2;
    QKIT_LIST *pNew = (QKIT_LIST *)malloc((size_t)cb);
    if (pNew == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return NULL;
    }
    QkitListInit(pNew, cb);
    pNew->nItem = list->nItem;
    pNew->sortMode = list->sortMode;

    // Only live strings are copied, item 0's at the top: the dead bytes of
    // removed strings stay behind in the old block.
    for (int i = 0; i < list->nItem; i++) {
        const char *s = list->items[i];
        if (s == list->pEmpty) {
            pNew->items[i] = pNew->pEmpty;
            pNew->cbFree -= (int)sizeof(char *);
        } else {
            size_t len = strlen(s);
            pNew->items[i] = QkitListStoreString(pNew, s, len);
            pNew->cbFree -= (int)(len + 1 + sizeof(char *));
        }
    }
    free(list);
    return pNew;
}
