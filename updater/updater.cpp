/*
 * updater.cpp - the updater's steps around the update run, and the files it
 * reports through: progress, message and update log.
 */
#include "updater.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* ------------------------------------------------------------------------
 * Progress, message and update-log files
 * ---------------------------------------------------------------------- */

namespace {

/* The user interface polls these files: never block on its lock, give up
 * after about 7 ms of pauses rather than stall the update. */
const int kLockRetries = 20;
const useconds_t kLockPauseUs = 337;

int LockWithRetries(int fd, int retry)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    if (!retry)
        return -1;
    for (int i = 0; i < kLockRetries; i++) {
        usleep(kLockPauseUs);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
    }
    return -1;
}

/* Opens szPath for writing over its start, creating it when missing. The
 * files written here lie at fixed paths in /tmp, where anyone may have put
 * something first: a link is not followed, a FIFO or device is not waited
 * for, and only a regular file of one name is written, so that no other
 * file gets the line. "r+" (no truncation) keeps the old content: the new
 * line overwrites only its own length, so the reader never sees an empty
 * file. NULL when no such file could be opened or made. */
FILE *OpenInPlace(const char *szPath)
{
    int fd = open(szPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = open(szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return NULL;
    struct stat st;
    FILE *fp = NULL;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
        fp = fdopen(fd, "r+");
    if (!fp)
        close(fd);
    return fp;
}

} // namespace

int UPDTLockedFileWrite(const char *szPath, const char *szText, int retry)
{
    if (!szPath || !szText)
        return -1;

    FILE *fp = OpenInPlace(szPath);
    if (!fp)
        return -1;

    if (LockWithRetries(fileno(fp), retry) != 0) {
        fclose(fp);
        return -2;
    }

    int ret = 0;
    if (fputs(szText, fp) < 0 || fflush(fp) != 0)
        ret = -3;

    flock(fileno(fp), LOCK_UN);
    fclose(fp);
    return ret;
}

int UPDTProgressSet(char stage, int percent)
{
    char szLine[24];

    if (percent > 100)
        percent = 100;
    snprintf(szLine, sizeof(szLine), "%c:%d:      ", stage, percent);
    return UPDTLockedFileWrite(UPDT_PROGRESS_PATH, szLine, 1);
}

int UPDTMessageSet(const char *szKey, const char *szValue)
{
    char szLine[1024];

    if (!szKey || !szValue)
        return -1;
    snprintf(szLine, sizeof(szLine), "%s=\"%s\"", szKey, szValue);
    return UPDTLockedFileWrite(UPDT_MESSAGE_PATH, szLine, 1);
}

void UPDTLogAppend(const char *szText)
{
    if (!szText)
        return;

    size_t cbLine = strlen(szText) + 24;
    char *szLine = static_cast<char *>(malloc(cbLine));
    if (!szLine)
        return;

    char szTime[64];
    memset(szTime, 0, sizeof(szTime));
    time_t now = time(NULL);
    struct tm tmNow;
    if (localtime_r(&now, &tmNow))
        strftime(szTime, sizeof(szTime), "%Y/%m/%d %H:%M:%S", &tmNow);

    snprintf(szLine, cbLine, "%s\t%s", szTime, szText);
    QKITErrorLogSet(UPDT_LOG_PATH, szLine);
    free(szLine);
}
