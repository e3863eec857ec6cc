// Joining the items of a string list into one text.

#include "qkit.h"

#include <stdint.h>
#include <string.h>
#include <syslog.h>

static bool Overlaps(const void *a, size_t cbA, const void *b, size_t cbB)
{
    uintptr_t pa = (uintptr_t)a, pb = (uintptr_t)b;
    return pa < pb + cbB && pb < pa + cbA;
}

int QKITListDump2Str(const QKIT_LIST *list, const char *szSep, char *szBuf, int cbBuf)
{
    // szBuf is zero-filled first: it must not hold the items or the
    // separator it is about to receive.
    if (list == NULL || szSep == NULL || szBuf == NULL || cbBuf <= 0 ||
        Overlaps(szBuf, (size_t)cbBuf, list, (size_t)list->cbAlloc) ||
        Overlaps(szBuf, (size_t)cbBuf, szSep, strlen(szSep) + 1)) {
        syslog(LOG_ERR, "%s:%d Parameter error", __FILE__, __LINE__);
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    memset(szBuf, 0, (size_t)cbBuf);
    size_t cbSep = strlen(szSep);
    uint64_t total = 0;
    char *p = szBuf;
    for (int i = 0; i < list->nItem; i++) {
        size_t len = strlen(list->items[i]);
        total += len + (i > 0 ? cbSep : 0);
        // What was joined so far stays in szBuf, terminated by the fill.
        if (total >= (uint64_t)cbBuf) {
            QKIT_ERR_SET(QKIT_ERR_OUTPUT_TOO_LONG);
            return -1;
        }
        if (i > 0 && cbSep > 0) {
            memcpy(p, szSep, cbSep);
            p += cbSep;
        }
        memcpy(p, list->items[i], len);
        p += len;
    }
    return (int)total;
}
