// Internal helpers of the core library; not part of the public header.
// Nothing here records errors: the public functions record them in their
// own source files.
#ifndef QKIT_INTERNAL_H
#define QKIT_INTERNAL_H

#include "qkit.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <unicode/umachine.h>

// A malloc'd buffer that is freed on every way out of a function. The raw
// pointer stays reachable so that a callee may realloc it in place.
template <typename T> struct QkitMallocBuf {
    T *p = nullptr;
    QkitMallocBuf() = default;
    QkitMallocBuf(const QkitMallocBuf &) = delete;
    QkitMallocBuf &operator=(const QkitMallocBuf &) = delete;
    ~QkitMallocBuf() { free(p); }
};

// Converts the UTF-8 text szUtf8 to UTF-16 and upper-cases it into
// pUpper->p (malloc'd here, freed by the holder). Returns the upper-cased
// length in code units, or -1. On failure *pErr holds the code that the
// caller records at its own file and line, or 0 when the upper-casing has
// recorded its error already.
int QkitUtf8ToUpperUtf16(const char *szUtf8, QkitMallocBuf<UChar> *pUpper, int *pErr);

// Size of the list header: the fields before the item pointers.
#define QKIT_LIST_HEADER_SIZE ((int)offsetof(QKIT_LIST, items))

// Empties a list: no items, the whole string area free.
inline void QkitListReset(QKIT_LIST *list)
{
    list->nItem = 0;
    list->pStrBottom = (char *)list + list->cbAlloc;
    list->cbFree = list->cbAlloc - QKIT_LIST_HEADER_SIZE;
}

// Makes a fresh, empty, unsorted list header for a block of cb bytes.
inline void QkitListInit(QKIT_LIST *list, int cb)
{
    list->cbAlloc = cb;
    list->sortMode = QKIT_LIST_UNSORTED;
    list->pEmpty = (char *)list + cb - 1;
    *list->pEmpty = '\0';
    QkitListReset(list);
}

// Copies str (len bytes and its terminator) just below pStrBottom and
// returns the copy. The caller has made sure it fits and accounts for it in
// cbFree. memmove: after a clear, str may be a stale item in the free area.
inline char *QkitListStoreString(QKIT_LIST *list, const char *str, size_t len)
{
    list->pStrBottom -= len + 1;
    memmove(list->pStrBottom, str, len + 1);
    return list->pStrBottom;
}

#endif
