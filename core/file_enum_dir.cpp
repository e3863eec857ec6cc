// Directory listing into a string list.

#include "qkit.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

int QKITFileEnumDir(const char *szDir, const char *szPattern, QKIT_LIST **ppList, int flags)
{
    if (ppList == NULL || *ppList == NULL || flags < 0 || szDir == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    DIR *dir = opendir(szDir);
    if (dir == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }

    if (!(flags & (QKIT_ENUM_DIR | QKIT_ENUM_FILE)))
        flags |= QKIT_ENUM_DIR | QKIT_ENUM_FILE;

    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;

        // stat follows symbolic links: a link counts as what it leads to,
        // and one that leads nowhere (or an entry that vanished) is skipped.
        char szPath[4096];
        int cch = snprintf(szPath, sizeof(szPath), "%s/%s", szDir, name);
        struct stat st;
        if (cch < 0 || (size_t)cch >= sizeof(szPath) || stat(szPath, &st) != 0)
            continue;
        bool take = ((flags & QKIT_ENUM_DIR) && S_ISDIR(st.st_mode)) ||
                    ((flags & QKIT_ENUM_FILE) && S_ISREG(st.st_mode));
        if (!take)
            continue;
        if (szPattern != NULL && QKITFileLineMatch(name, szPattern, flags) != 1)
            continue;

        // A failed append only leaves the entry out; the list has recorded
        // its error.
        QKITListAppend(ppList, name);
    }
    closedir(dir);
    return (*ppList)->nItem;
}
