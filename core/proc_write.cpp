// write that rides over a few interrupting signals.

#include "qkit.h"

#include <errno.h>
#include <unistd.h>

// An interrupted call is tried again, up to this many calls in all.
static const int kMaxCalls = 3;

ssize_t QKITProcWrite(int fd, const void *buf, size_t len)
{
    int savedErrno = errno;
    if (fd < 0 || buf == NULL || len == 0) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        errno = savedErrno;
        return -1;
    }

    ssize_t ret = -1;
    for (int call = 0; call < kMaxCalls; call++) {
        errno = 0;
        ret = write(fd, buf, len);
        if (ret != -1 || errno != EINTR)
            break;
    }
    errno = savedErrno;
    return ret;
}
