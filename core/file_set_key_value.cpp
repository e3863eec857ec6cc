// The key=value writer.
//
// An existing file is never written in place: the new contents go to a
// temporary file beside it, which is flushed, synced, given the old owner
// and mode and then renamed over the target. Up to the rename the target is
// only read, so any failure leaves it as it was.

#include "file_line.h"
#include "qkit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kDefaultFormat = "%s=%s\n";

// What a rewrite holds; released on every exit. The temporary file goes
// too, unless the rename has already made it the target.
struct Rewrite {
    FILE *in = NULL;
    FILE *out = NULL;
    char *line = NULL;
    bool haveTemp = false;
    char szTemp[4096];

    ~Rewrite()
    {
        free(line);
        if (out != NULL)
            fclose(out);
        if (in != NULL)
            fclose(in);
        if (haveTemp)
            unlink(szTemp);
    }
};

// Flushes fp to the disk. False on any failure.
bool FlushAndSync(FILE *fp)
{
    return fflush(fp) == 0 && fsync(fileno(fp)) == 0;
}

// A file that did not exist gets the one line directly. O_EXCL makes sure
// that nothing which appeared meanwhile (or a dangling symbolic link) is
// truncated or written through; a file left half-written is removed again.
int CreateWithLine(const char *szPath, const char *szKey, const char *szValue,
                   const char *szFormat)
{
    int fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }
    FILE *fp = fdopen(fd, "w");
    if (fp == NULL) {
        close(fd);
        unlink(szPath);
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }

    bool ok = fprintf(fp, szFormat, szKey, szValue) >= 0 && FlushAndSync(fp);
    if (fclose(fp) != 0)
        ok = false;
    if (!ok) {
        unlink(szPath);
        QKIT_ERR_SET(QKIT_ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}

// Copies the file from rw.in to rw.out with the first line of szKey
// replaced and later ones dropped, appending the line when none matched.
bool CopyReplacing(Rewrite &rw, const char *szKey, const char *szValue, const char *szFormat)
{
    size_t cbLine = 0;
    ssize_t n;
    bool replaced = false;
    bool empty = true;
    bool endsWithLf = false;
    while ((n = getline(&rw.line, &cbLine, rw.in)) >= 0) {
        empty = false;
        endsWithLf = n > 0 && rw.line[n - 1] == '\n';

        char *keyText = FileLineKeyCut(rw.line, szKey);
        if (keyText == NULL) {
            // Written back byte for byte, NUL bytes and a missing LF included.
            if (fwrite(rw.line, 1, (size_t)n, rw.out) != (size_t)n)
                return false;
            continue;
        }
        if (!replaced) {
            // The key text keeps its own blanks and quotes. A line without
            // '=' (or one that starts with it) has no key text of its own
            // before the '='; the key asked for stands in for it.
            bool ownKeyText = rw.line[0] != '=' && strchr(rw.line, '=') != NULL;
            int r = fprintf(rw.out, szFormat, ownKeyText ? keyText : szKey, szValue);
            replaced = true;
            if (r < 0) {
                free(keyText);
                return false;
            }
        }
        free(keyText);
    }
    // A read error must not pass for the end of the file: the rest would be lost.
    if (ferror(rw.in))
        return false;

    if (!replaced) {
        if (!empty && !endsWithLf && fputc('\n', rw.out) == EOF)
            return false;
        if (fprintf(rw.out, szFormat, szKey, szValue) < 0)
            return false;
    }
    return true;
}

} // namespace

int QKITFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue,
                        const char *szFormat)
{
    // A line feed in key or value would split the line and plant lines of
    // its own in the file (the format has no escapes).
    if (szKey == NULL || szValue == NULL || szPath == NULL || strchr(szKey, '\n') != NULL ||
        strchr(szValue, '\n') != NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (szFormat == NULL)
        szFormat = kDefaultFormat;

    // O_NONBLOCK keeps a FIFO at the path from stalling the open; anything
    // but a regular file is refused below.
    int fdIn = open(szPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fdIn < 0) {
        // Only a file that does not exist may be created. One that exists
        // but cannot be read must stay as it is, never be replaced.
        if (errno == ENOENT)
            return CreateWithLine(szPath, szKey, szValue, szFormat);
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }

    Rewrite rw;
    struct stat st;
    if (fstat(fdIn, &st) != 0) {
        close(fdIn);
        QKIT_ERR_SET(QKIT_ERR_STAT_FAILED);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fdIn);
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }
    rw.in = fdopen(fdIn, "r");
    if (rw.in == NULL) {
        close(fdIn);
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }

    // A cut-off template would name some other file: refuse it.
    int cch = snprintf(rw.szTemp, sizeof(rw.szTemp), "%s.XXXXXX", szPath);
    if (cch < 0 || (size_t)cch >= sizeof(rw.szTemp)) {
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }
    int fdOut = mkstemp(rw.szTemp);
    if (fdOut < 0) {
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }
    rw.haveTemp = true;
    rw.out = fdopen(fdOut, "w");
    if (rw.out == NULL) {
        close(fdOut);
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        return -1;
    }

    if (!CopyReplacing(rw, szKey, szValue, szFormat)) {
        QKIT_ERR_SET(QKIT_ERR_WRITE_FAILED);
        return -1;
    }

    // chown before chmod: changing the owner clears the set-id bits.
    int fd = fileno(rw.out);
    if (!FlushAndSync(rw.out) || fchown(fd, st.st_uid, st.st_gid) != 0 ||
        fchmod(fd, st.st_mode & 07777) != 0) {
        QKIT_ERR_SET(QKIT_ERR_WRITE_FAILED);
        return -1;
    }
    FILE *out = rw.out;
    rw.out = NULL;
    if (fclose(out) != 0) {
        QKIT_ERR_SET(QKIT_ERR_WRITE_FAILED);
        return -1;
    }
    if (rename(rw.szTemp, szPath) != 0) {
        QKIT_ERR_SET(QKIT_ERR_RENAME_FAILED);
        return -1;
    }
    rw.haveTemp = false;
    return 1;
}
