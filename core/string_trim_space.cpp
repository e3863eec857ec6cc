// Trimming blanks and one pair of enclosing double quotes.

#include "qkit.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

static bool IsBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

int QKITStrTrimSpace(char *szStr, char *szDst)
{
    if (szStr == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t len = strlen(szStr);
    // A destination that starts inside the source, after its first byte,
    // would be written over text that is still to be read. One before the
    // source is fine: the result moves toward lower addresses.
    uintptr_t s = (uintptr_t)szStr, d = (uintptr_t)szDst;
    if (len > INT_MAX || (szDst != NULL && d > s && d <= s + len)) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (szDst == NULL)
        szDst = szStr;

    const char *pBegin = szStr;
    while (IsBlank(*pBegin))
        pBegin++;
    const char *pEnd = szStr + len;
    while (pEnd > pBegin && IsBlank(pEnd[-1]))
        pEnd--;
    if (pEnd - pBegin >= 2 && *pBegin == '"' && pEnd[-1] == '"') {
        pBegin++;
        pEnd--;
    }

    size_t cb = (size_t)(pEnd - pBegin);
    memmove(szDst, pBegin, cb);
    szDst[cb] = '\0';
    return (int)cb;
}
