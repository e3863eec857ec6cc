// The pattern test of a line (and of a directory entry's name).

#include "file_line.h"
#include "qkit.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The complete upper-case form of szText, which may be longer than the
// text (malloc'd). NULL on failure: an allocation failure is recorded here,
// an upper-casing failure by the upper-casing.
char *UpperCopy(const char *szText)
{
    int cch = QKITUnicodeUTF8StrUpper(szText, NULL, 0);
    if (cch < 0 || cch == INT_MAX)
        return NULL;
    char *upper = static_cast<char *>(malloc((size_t)cch + 1));
    if (upper == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return NULL;
    }
    if (QKITUnicodeUTF8StrUpper(szText, upper, cch + 1) != cch) {
        free(upper);
        return NULL;
    }
    return upper;
}

bool Matches(const char *szLine, const char *szPattern, int flags)
{
    if (flags & QKIT_MATCH_PREFIX)
        return strncmp(szLine, szPattern, strlen(szPattern)) == 0;
    if (flags & QKIT_MATCH_SUFFIX) {
        // The line's own LF is not part of what must end with the pattern.
        const char *end = strrchr(szLine, '\n');
        size_t cchLine = end != NULL ? (size_t)(end - szLine) : strlen(szLine);
        size_t cchPattern = strlen(szPattern);
        return cchLine >= cchPattern &&
               memcmp(szLine + cchLine - cchPattern, szPattern, cchPattern) == 0;
    }
    return strstr(szLine, szPattern) != NULL;
}

} // namespace

int QKITFileLineMatch(const char *szLine, const char *szPattern, int flags)
{
    if (szPattern == NULL || flags < 0 || szLine == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return 0;
    }
    if (FileLineIsComment(szLine))
        return 0;

    if (!(flags & QKIT_MATCH_NOCASE))
        return Matches(szLine, szPattern, flags);

    char *line = UpperCopy(szLine);
    char *pattern = line != NULL ? UpperCopy(szPattern) : NULL;
    int match = line != NULL && pattern != NULL && Matches(line, pattern, flags);
    free(pattern);
    free(line);
    return match;
}
