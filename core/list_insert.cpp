// Insertion into a string list: insert, append, prepend.

#include "qkit.h"
#include "qkit_internal.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

// The most free bytes a list can ever have: its block doubled as far as an
// int allows. A request above it can never be met, so it is refused before
// any growth is tried.
static uint64_t MaxFreeAfterGrowth(const QKIT_LIST *list)
{
    uint64_t cb = (uint64_t)list->cbAlloc;
    while (cb <= INT_MAX / 2)
        cb *= 2;
    return cb - QKIT_LIST_HEADER_SIZE;
}

static bool PointsInto(const QKIT_LIST *list, const char *str)
{
    uintptr_t p = (uintptr_t)str, block = (uintptr_t)list;
    return p >= block && p < block + (uintptr_t)list->cbAlloc;
}

int QKITListInsert(QKIT_LIST **ppList, int idx, const char *str)
{
    if (ppList == NULL || *ppList == NULL || str == NULL || idx < 0) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    QKIT_LIST *list = *ppList;
    size_t len = strlen(str);

    if (list->sortMode == QKIT_LIST_SORTED || list->sortMode == QKIT_LIST_SORTED_NOCASE) {
        int r = QKITListBinarySearch(list, list->nItem - 1, 0, str,
                                     list->sortMode == QKIT_LIST_SORTED_NOCASE);
        idx = r >= 0 ? r : -r - 1;
    }

    // The string and its slot; past the end also a gap slot for every index
    // from nItem up to idx. Counted in 64 bits: a huge idx must not wrap.
    uint64_t nSlot = idx < list->nItem ? 1 : (uint64_t)idx - (uint64_t)list->nItem + 1;
    uint64_t cbNeed = len + 1 + nSlot * sizeof(char *);
    if (cbNeed > MaxFreeAfterGrowth(list)) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    // Growth frees the old block: a string that lives in it (an item, or
    // one just removed) is copied out first.
    QkitMallocBuf<char> copy;
    if (list->cbFree < (int64_t)cbNeed && PointsInto(list, str)) {
        copy.p = (char *)malloc(len + 1);
        if (copy.p == NULL) {
            QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
            return -1;
        }
        memcpy(copy.p, str, len + 1);
        str = copy.p;
    }
    while (list->cbFree < (int64_t)cbNeed) {
        QKIT_LIST *pNew = QKITListExpand(list);
        if (pNew == NULL) {
            QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *ppList = list = pNew;
    }

    char *pCopy = QkitListStoreString(list, str, len);
    if (idx < list->nItem) {
        memmove(&list->items[idx + 1], &list->items[idx],
                (size_t)(list->nItem - idx) * sizeof(char *));
        list->nItem++;
    } else {
        for (int i = list->nItem; i < idx; i++)
            list->items[i] = list->pEmpty;
        list->nItem = idx + 1;
    }
    list->items[idx] = pCopy;
    list->cbFree -= (int)cbNeed;
    return idx;
}

int QKITListAppend(QKIT_LIST **ppList, const char *str)
{
    if (ppList == NULL || *ppList == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    return QKITListInsert(ppList, (*ppList)->nItem, str);
}

int QKITListPrepend(QKIT_LIST **ppList, const char *str)
{
    return QKITListInsert(ppList, 0, str);
}
