// The key=value reader.

#include "file_line.h"
#include "qkit.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int QKITFileGetKeyValue(const char *szPath, const char *szKey, char *szValue, int cbValue,
                        int flags)
{
    if (flags < 0 || szPath == NULL || szKey == NULL || (szValue == NULL && cbValue != 0)) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    FILE *fp = fopen(szPath, "r");
    if (fp == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }

    // The matching line's buffer is kept aside (found) and the value copied
    // out only after the file is read, so that with QKIT_KEY_LAST_MATCH a
    // later match replaces an earlier one without touching szValue, and a
    // szValue that shares memory with szKey is written only once.
    char *line = NULL;
    size_t cbLine = 0;
    char *found = NULL;
    const char *value = NULL;
    while (getline(&line, &cbLine, fp) >= 0) {
        char *cut = FileLineKeyCut(line, szKey);
        if (cut == NULL)
            continue;
        free(cut);

        char *cursor = line;
        QKITStrSep(&cursor, "=");
        char *v = QKITStrSep(&cursor, "\n");

        // The last matching line decides: one without a value leaves the
        // key without one.
        free(found);
        found = NULL;
        value = NULL;
        if (v != NULL) {
            QKITStrTrimSpace(v, NULL);
            found = line;
            value = v;
            line = NULL;
            cbLine = 0;
        }
        if (!(flags & QKIT_KEY_LAST_MATCH))
            break;
    }
    free(line);
    fclose(fp);

    if (value == NULL) {
        QKIT_ERR_SET(QKIT_ERR_KEY_NOT_FOUND);
        return 0;
    }

    size_t cbFound = strlen(value) + 1;
    int result;
    if (cbFound > INT_MAX || (szValue != NULL && cbFound > (size_t)(cbValue < 0 ? 0 : cbValue))) {
        // No int-sized buffer can hold a value beyond INT_MAX bytes either.
        QKIT_ERR_SET(QKIT_ERR_BUF_TOO_SMALL);
        result = -1;
    } else {
        if (szValue != NULL)
            memcpy(szValue, value, cbFound);
        result = (int)cbFound;
    }
    free(found);
    return result;
}
