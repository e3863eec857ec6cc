// Making sure that a file exists.

#include "qkit.h"

#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

int QKITFileTouch(const char *szPath)
{
    if (szPath == NULL) {
        syslog(LOG_ERR, "%s:%d Bad parameters", __FILE__, __LINE__);
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    // An existing file, or a link to one, is left alone, times included.
    if (QKITFileIsRegular(szPath) == 1)
        return 0;

    // O_EXCL: never truncate a file that appeared since the test, never
    // create through a dangling link, never block on a FIFO or open a
    // device that stands at the path.
    int fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        if (err == EEXIST && QKITFileIsRegular(szPath) == 1)
            return 0;
        errno = err; // for %m
        syslog(LOG_ERR, "%s:%d file exist: %s, errno=%m", __FILE__, __LINE__, szPath);
        return -1;
    }
    close(fd);
    return 0;
}
