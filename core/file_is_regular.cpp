// The regular-file test shared by the file functions.

#include "qkit.h"

#include <sys/stat.h>

int QKITFileIsRegular(const char *szPath)
{
    struct stat st;
    if (szPath == NULL || stat(szPath, &st) != 0)
        return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}
