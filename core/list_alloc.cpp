// Making, emptying and freeing a string list.

#include "qkit.h"
#include "qkit_internal.h"

#include <stdlib.h>

QKIT_LIST *QKITListAlloc(int cb)
{
    if (cb < 512)
        cb = 512;
    QKIT_LIST *list = (QKIT_LIST *)malloc((size_t)cb);
    if (list == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return NULL;
    }
    QkitListInit(list, cb);
    return list;
}

void QKITListFree(QKIT_LIST *list)
{
    free(list);
}

void QKITListClear(QKIT_LIST *list)
{
    if (list != NULL)
        QkitListReset(list);
}
