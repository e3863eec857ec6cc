#include "qirosystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One line is read into this many bytes: a longer line reads as two.
const int kLineSize = 512;
// Longest field taken, in characters; a longer word is split there.
const size_t kNumberFieldMax = 15;
const size_t kNameFieldMax = 255;
// The checksum file's path and each listed file's full path.
const size_t kPathSize = 256;

const char kTrailerWord[] = "Qirocksum";

// Takes the next field at *pp into szField (cchMax + 1 bytes) and moves *pp
// past it. A field starts at the first character that is neither TAB nor
// SPACE and ends before the next TAB, SPACE, line feed or NUL, or after
// cchMax characters. A carriage return belongs to the field. false when the
// line has no further field.
bool FieldNext(const char **pp, char *szField, size_t cchMax)
{
    const char *p = *pp;
    while (*p == '\t' || *p == ' ')
        p++;
    size_t cch = 0;
    while (cch < cchMax && p[cch] != '\t' && p[cch] != ' ' && p[cch] != '\n' && p[cch] != '\0')
        cch++;
    if (cch == 0)
        return false;
    memcpy(szField, p, cch);
    szField[cch] = '\0';
    *pp = p + cch;
    return true;
}

// "%s/%s" of dir and name; false when it does not fit, since a cut path
// would name another file.
bool PathJoin(char *szPath, const char *szDir, const char *szName)
{
    int cch = snprintf(szPath, kPathSize, "%s/%s", szDir, szName);
    return cch >= 0 && (size_t)cch < kPathSize;
}

// A total that no longer fits cannot match any trailer, and a file with
// such numbers is crafted: refuse it rather than wrap.
bool TotalAdd(long *pTotal, long value)
{
    return !__builtin_add_overflow(*pTotal, value, pTotal);
}

struct Totals {
    long size = 0;
    long pos = 0;
    long sum = 0;
};

struct DataLine {
    char crc[kNumberFieldMax + 1];
    char size[kNumberFieldMax + 1];
    char name[kNameFieldMax + 1];
    char pos[kNumberFieldMax + 1];
    char sum[kNumberFieldMax + 1];
};

bool DataLineParse(const char *line, DataLine *pLine)
{
    return FieldNext(&line, pLine->crc, kNumberFieldMax) &&
           FieldNext(&line, pLine->size, kNumberFieldMax) &&
           FieldNext(&line, pLine->name, kNameFieldMax) &&
           FieldNext(&line, pLine->pos, kNumberFieldMax) &&
           FieldNext(&line, pLine->sum, kNumberFieldMax);
}

// The trailer after its "#": the word and the totals of size, pos and sum.
bool TrailerMatches(const char *line, const Totals &totals)
{
    char word[kNumberFieldMax + 1];
    char size[kNumberFieldMax + 1];
    char pos[kNumberFieldMax + 1];
    char sum[kNumberFieldMax + 1];
    if (!FieldNext(&line, word, kNumberFieldMax) || !FieldNext(&line, size, kNumberFieldMax) ||
        !FieldNext(&line, pos, kNumberFieldMax) || !FieldNext(&line, sum, kNumberFieldMax))
        return false;
    return strcmp(word, kTrailerWord) == 0 && strtol(size, nullptr, 10) == totals.size &&
           strtol(pos, nullptr, 10) == totals.pos && strtol(sum, nullptr, 10) == totals.sum;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int Get() const { return fd_; }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class Stream {
public:
    explicit Stream(FILE *fp) : fp_(fp) {}
    ~Stream()
    {
        if (fp_ != nullptr)
            fclose(fp_);
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    FILE *Get() const { return fp_; }

private:
    FILE *fp_;
};

bool WriteAll(int fd, const char *buf, size_t cb)
{
    return write(fd, buf, cb) == (ssize_t)cb;
}

// Copies what cksum prints for szPath into the temporary file.
int CksumOutputCopy(int fdTemp, const char *szPath)
{
    FILE *pipe = QKITProcPopen(QIRO_CKSUM_PROGRAM, "r", "-o", "3", szPath, (const char *)nullptr);
    if (pipe == nullptr)
        return QKIT_ERR_SYSTEM;
    char *line = nullptr;
    size_t cbLine = 0;
    ssize_t cch;
    int rc = 0;
    while ((cch = getline(&line, &cbLine, pipe)) > 0) {
        if (!WriteAll(fdTemp, line, (size_t)cch)) {
            rc = QKIT_ERR_WRITE_FAILED;
            break;
        }
    }
    free(line);
    if (QKITProcPclose(pipe) != 0 && rc == 0)
        rc = QKIT_ERR_SYSTEM;
    return rc;
}

// Opens the temporary file with flags. Its name is fixed and lies in /tmp,
// where anyone may have put something first: a link is not followed, a FIFO
// is not waited for, and anything but a regular file of one name (a FIFO,
// a device, a directory, a hard link to another file) is refused, so that
// no other file is read or written in its place. The descriptor, or -1.
int CksumTempOpen(int flags)
{
    int fd = open(QIRO_CKSUM_TEMP_PATH, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes the line that the file's crc and size fields are compared with:
// files without content and links get fixed lines, all others what cksum
// prints. The temporary file is emptied only once it is known to be one.
int ExpectedCksumWrite(const char *szPath, const struct stat &st)
{
    Fd temp(CksumTempOpen(O_WRONLY | O_CREAT));
    if (temp.Get() < 0 || ftruncate(temp.Get(), 0) != 0)
        return QKIT_ERR_SYSTEM;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return WriteAll(temp.Get(), "0 0\n", 4) ? 0 : QKIT_ERR_SYSTEM;
    if (S_ISLNK(st.st_mode)) {
        char fixed[32];
        int cch = snprintf(fixed, sizeof(fixed), "0 %ld\n", (long)st.st_size);
        return WriteAll(temp.Get(), fixed, (size_t)cch) ? 0 : QKIT_ERR_SYSTEM;
    }
    return CksumOutputCopy(temp.Get(), szPath);
}

int DataLineVerify(const char *szDir, const char *line, Totals *pTotals)
{
    DataLine fields;
    char szPath[kPathSize];
    if (!DataLineParse(line, &fields) || !PathJoin(szPath, szDir, fields.name))
        return QKIT_ERR_CHECKSUM_MISMATCH;

    struct stat st;
    if (lstat(szPath, &st) != 0)
        return QKIT_ERR_STAT_FAILED;
    int rc = ExpectedCksumWrite(szPath, st);
    if (rc != 0)
        return rc;

    long pos = strtol(fields.pos, nullptr, 10);
    if (!TotalAdd(&pTotals->pos, pos))
        return QKIT_ERR_CHECKSUM_MISMATCH;
    long sum = 0;
    long size = 0;
    rc = QIROFileSampleGet(szPath, &pos, &sum, &size);
    if (rc != 0)
        return rc;
    if (strtol(fields.sum, nullptr, 10) != sum || strtol(fields.size, nullptr, 10) != size ||
        !TotalAdd(&pTotals->sum, sum))
        return QKIT_ERR_CHECKSUM_MISMATCH;

    rc = QIROCksumTempCompare(fields.crc, fields.size);
    if (rc != 0)
        return rc;
    return TotalAdd(&pTotals->size, size) ? 0 : QKIT_ERR_CHECKSUM_MISMATCH;
}

} // namespace

int QIROCksumTempCompare(const char *szCrc, const char *szSize)
{
    int fd = CksumTempOpen(O_RDONLY);
    if (fd < 0)
        return QKIT_ERR_OPEN_FAILED;
    Stream temp(fdopen(fd, "r"));
    if (temp.Get() == nullptr) {
        close(fd);
        return QKIT_ERR_OPEN_FAILED;
    }
    char line[kLineSize];
    const char *p = line;
    char crc[kNumberFieldMax + 1];
    char size[kNumberFieldMax + 1];
    if (szCrc == nullptr || szSize == nullptr || fgets(line, sizeof(line), temp.Get()) == nullptr ||
        !FieldNext(&p, crc, kNumberFieldMax) || !FieldNext(&p, size, kNumberFieldMax))
        return QKIT_ERR_CHECKSUM_MISMATCH;
    return strcmp(crc, szCrc) == 0 && strcmp(size, szSize) == 0 ? 0 : QKIT_ERR_CHECKSUM_MISMATCH;
}

int QIROChecksumFileVerify(const char *szDir, int bStrict)
{
    char szPath[kPathSize];
    if (szDir == nullptr || !PathJoin(szPath, szDir, QIRO_CHECKSUM_FILE_NAME))
        return QKIT_ERR_OPEN_FAILED;
    Stream list(fopen(szPath, "re"));
    if (list.Get() == nullptr)
        return QKIT_ERR_OPEN_FAILED;

    Totals totals;
    bool verified = false;
    char line[kLineSize];
    while (fgets(line, sizeof(line), list.Get()) != nullptr) {
        if (line[0] == '\n' || line[0] == '\0')
            return QKIT_ERR_CHECKSUM_MISMATCH;
        // The trailer is the last line looked at, in both modes.
        if (line[0] == '#')
            return verified && TrailerMatches(line + 1, totals) ? 0 : QKIT_ERR_CHECKSUM_MISMATCH;
        int rc = DataLineVerify(szDir, line, &totals);
        if (rc != 0)
            return rc;
        if (feof(list.Get()) || ferror(list.Get()))
            return bStrict ? QKIT_ERR_CHECKSUM_MISMATCH : 0;
        verified = true;
    }
    return !bStrict && verified ? 0 : QKIT_ERR_CHECKSUM_MISMATCH;
}

int QIROPatchChecksumVerify(const char *szDir)
{
    if (szDir == nullptr || szDir[0] == '\0')
        return QKIT_ERR_BAD_DIR;
    return QIROChecksumFileVerify(szDir, 0);
}
