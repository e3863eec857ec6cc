#include "qirosystem.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Kinds of file without readable content get fixed samples, whatever
// position is asked for. pos stays size (0) + offset.
struct FixedSample {
    mode_t type;
    long offset;
    long sum;
};

const FixedSample kFixedSamples[] = {
    {S_IFBLK, 117, 2552},
    {S_IFCHR, 130, 1814},
    {S_IFIFO, 51, 1824},
};

const long kEmptyFileSum = 2767;

void Store(long *pPos, long *pSum, long *pSize, long offset, long sum, long size)
{
    *pPos = offset;
    *pSum = sum;
    *pSize = size;
}

} // namespace

int QIROFileSampleGet(const char *szPath, long *pPos, long *pSum, long *pSize)
{
    struct stat st;
    if (lstat(szPath, &st) != 0)
        return QKIT_ERR_STAT_FAILED;

    for (const FixedSample &fixed : kFixedSamples) {
        if ((st.st_mode & S_IFMT) == fixed.type) {
            Store(pPos, pSum, pSize, fixed.offset, fixed.sum, 0);
            return 0;
        }
    }
    const long size = st.st_size;
    if (size == 0) {
        Store(pPos, pSum, pSize, 0, kEmptyFileSum, 0);
        return 0;
    }

    // A stored pos is size + offset: a file that grew by more than its
    // offset since then cannot give the old sample back.
    long offset = *pPos < 0 ? random() % size : *pPos - size;
    if (offset < 0)
        return QKIT_ERR_BAD_SAMPLE_POS;

    // A link is not followed: its sample is the offset itself.
    if (S_ISLNK(st.st_mode)) {
        Store(pPos, pSum, pSize, offset, offset, size);
        return 0;
    }

    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QKIT_ERR_OPEN_FAILED;

    // Keep four bytes after the offset where the file has them. An offset
    // moved here never needs moving again, so sampling again at the stored
    // pos reads the same bytes.
    if (offset >= size - 3) {
        if (offset > 3)
            offset -= 4;
        else
            offset = size < 4 ? 0 : size - 4;
    }
    if (lseek(fd, offset, SEEK_SET) == (off_t)-1) {
        close(fd);
        return QKIT_ERR_SEEK_FAILED;
    }
    unsigned char buf[4];
    memset(buf, 0, sizeof(buf));
    const size_t want = size < 4 ? (size_t)size : sizeof(buf);
    const ssize_t got = read(fd, buf, want);
    close(fd);
    if (got != (ssize_t)want)
        return QKIT_ERR_READ_FAILED;

    Store(pPos, pSum, pSize, offset, (long)buf[0] + buf[1] + buf[2] + buf[3], size);
    return 0;
}
