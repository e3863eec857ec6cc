// The key test that the key=value reader and writer share.

#include "file_line.h"
#include "qkit.h"

#include <stdlib.h>
#include <string.h>

int QKITFileLineKeyMatch(char *szLine, const char *szKey)
{
    if (szLine == NULL || szKey == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return 0;
    }

    // The trimmed key is never longer than the line; a line we cannot test
    // simply counts as not matching.
    char *work = static_cast<char *>(malloc(strlen(szLine) + 1));
    if (work == NULL)
        return 0;

    int match = 0;
    if (!FileLineIsComment(szLine)) {
        // Cutting at the first non-empty piece leaves szLine reading as the
        // key text as it stood, which the writer puts back unchanged.
        char *cursor = szLine;
        char *piece = QKITStrSep(&cursor, "=");
        if (piece != NULL && QKITStrTrimSpace(piece, work) >= 0)
            match = strcmp(work, szKey) == 0;
    }

    free(work);
    return match;
}

char *FileLineKeyCut(const char *szLine, const char *szKey)
{
    char *copy = strdup(szLine);
    if (copy == NULL)
        return NULL;
    if (QKITFileLineKeyMatch(copy, szKey) == 1)
        return copy;
    free(copy);
    return NULL;
}
