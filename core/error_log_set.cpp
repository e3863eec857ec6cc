// The process-wide error record and the log-append helper.
//
// The record is three plain variables: the system runs one thread, and the
// last failure wins. It is written only where a failure is detected and never
// cleared, so a successful call leaves the previous failure in place.

#include "qkit.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

static int gErrCode = 0;
static int gErrLine = 0;
static const char *gErrFile = NULL;

void QKITErrSet(int code, const char *file, int line)
{
    gErrFile = file;
    gErrLine = line;
    gErrCode = code;
}

int QKITErrGet(void)
{
    return gErrCode;
}

const char *QKITErrFileGet(void)
{
    return gErrFile;
}

int QKITErrLineGet(void)
{
    return gErrLine;
}

int QKITErrorLogSet(const char *szPath, const char *szMsg)
{
    if (szPath == NULL || szMsg == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    // "a+" creates a missing file and sends every write to its end.
    FILE *fp = fopen(szPath, "a+");
    if (fp == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }

    if (fprintf(fp, "%s", szMsg) < 0 || fprintf(fp, "\n") < 0) {
        QKIT_ERR_SET(QKIT_ERR_WRITE_FAILED);
        fclose(fp);
        return -1;
    }

    // A short line sits in the stream's buffer until the flush: a full disk
    // shows only here, and the line is lost then. A file that cannot be
    // synced at all (a device) loses nothing by it.
    bool ok = fflush(fp) == 0;
    if (fsync(fileno(fp)) != 0 && errno != EINVAL)
        ok = false;
    if (fclose(fp) != 0)
        ok = false;
    if (!ok) {
        QKIT_ERR_SET(QKIT_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
