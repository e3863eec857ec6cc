// fgets that rides over a few interrupting signals.

#include "qkit.h"

#include <errno.h>

// An interrupted call is tried again, up to this many calls in all.
static const int kMaxCalls = 3;

char *QKITProcFgets(char *buf, int size, FILE *stream)
{
    int savedErrno = errno;
    if (buf == NULL || size <= 0 || stream == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        errno = savedErrno;
        return NULL;
    }

    char *ret = NULL;
    for (int call = 0; call < kMaxCalls; call++) {
        errno = 0;
        ret = fgets(buf, size, stream);
        if (ret != NULL || errno != EINTR)
            break;
    }
    errno = savedErrno;
    return ret;
}
