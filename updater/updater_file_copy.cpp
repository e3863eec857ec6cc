#include "updater.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

// Messages name the operation (szOp) that the helpers below work for.
#define COPY_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d(%s) " fmt, __FILE__, __LINE__, szOp, __VA_ARGS__)

uint64_t gCopyDoneBytes = 0;
uint64_t gCopyTotalBytes = 0;

namespace {

// Progress of the flash stage runs from 60 to 100 over gCopyTotalBytes.
void AddProgress(uint64_t cb)
{
    gCopyDoneBytes += cb;
    if (gCopyTotalBytes == 0)
        return;  // no total to measure against
    uint64_t percent = 60 + gCopyDoneBytes * 40 / gCopyTotalBytes;
    UPDTProgressSet('P', percent > 100 ? 100 : (int)percent);
}

// The descriptors and chunk buffers of one call, released on every return.
struct Files {
    int fd[2] = {-1, -1};
    char *buf[2] = {nullptr, nullptr};
    ~Files()
    {
        for (int i = 0; i < 2; i++) {
            free(buf[i]);
            if (fd[i] >= 0)
                close(fd[i]);
        }
    }
};

bool OpenFile(const char *szOp, const char *szPath, int flags, int *pFd)
{
    *pFd = open(szPath, flags | O_CLOEXEC);
    if (*pFd < 0) {
        int err = errno;
        COPY_LOG("open [%s] error: (%d) %s.", szPath, err, strerror(err));
        return false;
    }
    return true;
}

bool AllocChunk(const char *szOp, uint64_t cbChunk, char **ppBuf)
{
    *ppBuf = (char *)malloc(cbChunk);
    if (*ppBuf == nullptr) {
        int err = errno;
        COPY_LOG("malloc [%zd] fail: (%d) %s.", (ssize_t)cbChunk, err, strerror(err));
        return false;
    }
    return true;
}

// One read of up to cb bytes; errno is cleared first so that a read that
// leaves an error behind counts as failed.
ssize_t ReadChunk(const char *szOp, int fd, char *buf, uint64_t cb, const char *szPath)
{
    errno = 0;
    ssize_t n = read(fd, buf, cb);
    if (n < 0 || errno > 0) {
        int err = errno;
        COPY_LOG("read file [%s] error: (%d) %s.", szPath, err, strerror(err));
        return -1;
    }
    return n;
}

// Reads exactly cb bytes unless the file ends first.
ssize_t ReadFull(int fd, char *buf, size_t cb)
{
    size_t got = 0;
    while (got < cb) {
        ssize_t n = read(fd, buf + got, cb - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += (size_t)n;
    }
    return (ssize_t)got;
}

void CheckLength(const char *szOp, const char *szPath, uint64_t cbDone, uint64_t cbExpected)
{
    if (cbDone != cbExpected) {
        int err = errno;
        COPY_LOG("read file [%s] only %ld bytes, %ld bytes needed: (%d) %s.", szPath, (long)cbDone,
                 (long)cbExpected, err, strerror(err));
    }
}

} // namespace

int UPDTCopyFile(const char *szSrc, const char *szDst, uint64_t cbExpected, uint64_t cbChunk)
{
    if (szSrc == nullptr || szDst == nullptr || cbExpected == 0 || cbChunk == 0)
        return -1;
    const char *szOp = __func__;
    Files f;
    // The destination exists already; bytes past the copy keep their content.
    if (!OpenFile(szOp, szSrc, O_RDONLY, &f.fd[0]) || !OpenFile(szOp, szDst, O_WRONLY, &f.fd[1]) ||
        !AllocChunk(szOp, cbChunk, &f.buf[0]))
        return -1;

    uint64_t cbCopied = 0;
    for (;;) {
        ssize_t n = ReadChunk(szOp, f.fd[0], f.buf[0], cbChunk, szSrc);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        if (write(f.fd[1], f.buf[0], (size_t)n) != n) {
            int err = errno;
            COPY_LOG("write file [%s] error: (%d) %s.", szDst, err, strerror(err));
            return -1;
        }
        cbCopied += (uint64_t)n;
        AddProgress((uint64_t)n);
    }
    CheckLength(szOp, szSrc, cbCopied, cbExpected);
    return 0;
}

int UPDTVerifyFile(const char *szFileA, const char *szFileB, uint64_t cbExpected, uint64_t cbChunk)
{
    if (szFileA == nullptr || szFileB == nullptr || cbExpected == 0 || cbChunk == 0)
        return -1;
    const char *szOp = __func__;
    Files f;
    if (!OpenFile(szOp, szFileA, O_RDONLY, &f.fd[0]) || !OpenFile(szOp, szFileB, O_RDONLY, &f.fd[1]) ||
        !AllocChunk(szOp, cbChunk, &f.buf[0]) || !AllocChunk(szOp, cbChunk, &f.buf[1]))
        return -1;

    uint64_t cbCompared = 0;
    for (;;) {
        ssize_t n = ReadChunk(szOp, f.fd[0], f.buf[0], cbChunk, szFileA);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        errno = 0;
        if (ReadFull(f.fd[1], f.buf[1], (size_t)n) != n) {
            int err = errno;
            COPY_LOG("read file [%s] error: (%d) %s.", szFileB, err, strerror(err));
            return -1;
        }
        if (memcmp(f.buf[0], f.buf[1], (size_t)n) != 0) {
            COPY_LOG("compare file [%s] vs [%s] error at offset 0x%ld", szFileA, szFileB,
                     (long)cbCompared);
            return -1;
        }
        cbCompared += (uint64_t)n;
        AddProgress((uint64_t)n);
    }
    CheckLength(szOp, szFileA, cbCompared, cbExpected);
    return 0;
}
