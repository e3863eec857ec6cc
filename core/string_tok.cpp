// Splitting text into its non-empty tokens.

#include "qkit.h"
#include "qkit_internal.h"

#include <string.h>

char *QKITStrSep(char **ppCursor, const char *szDelims)
{
    if (ppCursor == NULL || *ppCursor == NULL || szDelims == NULL)
        return NULL;
    char *tok;
    while ((tok = strsep(ppCursor, szDelims)) != NULL) {
        if (*tok != '\0')
            return tok;
    }
    return NULL;
}

int QKITStrTok(const char *szStr, const char *szDelims, QKIT_LIST **ppList)
{
    if (szDelims == NULL || ppList == NULL || szStr == NULL || *ppList == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    // Cut a copy: the caller's text stays whole, and it may even be an item
    // of the list that the appends below grow.
    QkitMallocBuf<char> copy;
    copy.p = strdup(szStr);
    if (copy.p == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return -1;
    }

    int nAppended = 0;
    char *cursor = copy.p;
    char *tok;
    while ((tok = QKITStrSep(&cursor, szDelims)) != NULL) {
        if (QKITListAppend(ppList, tok) < 0)
            return -1;
        nAppended++;
    }
    return nAppended;
}
