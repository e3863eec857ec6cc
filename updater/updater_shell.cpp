#include "updater_shell.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

int UPDTShellQuote(const char *szArg, char *szOut, int cbOut)
{
    if (szArg == NULL || szOut == NULL || cbOut <= 0)
        return -1;
    int n = 0;
    auto put = [&](char c) {
        if (n + 1 >= cbOut)
            return false;
        szOut[n++] = c;
        return true;
    };
    bool fits = put('\'');
    for (const char *p = szArg; fits && *p != '\0'; p++)
        fits = *p == '\'' ? put('\'') && put('\\') && put('\'') && put('\'') : put(*p);
    fits = fits && put('\'');
    szOut[fits ? n : 0] = '\0';
    return fits ? n : -1;
}

int UPDTFormatCommand(char *szCmd, size_t cbCmd, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(szCmd, cbCmd, fmt, ap);
    va_end(ap);
    return n >= 0 && (size_t)n < cbCmd ? 0 : -1;
}

int UPDTDdCommand(char *szCmd, size_t cbCmd, const char *szIf, const char *szOf, unsigned cBlocks)
{
    char szQuotedIf[1024];
    char szQuotedOf[1024];
    if (UPDTShellQuote(szIf, szQuotedIf, sizeof(szQuotedIf)) < 0 ||
        UPDTShellQuote(szOf, szQuotedOf, sizeof(szQuotedOf)) < 0)
        return -1;
    if (cBlocks == 0)
        return UPDTFormatCommand(szCmd, cbCmd, "/bin/dd if=%s of=%s bs=16384", szQuotedIf, szQuotedOf);
    return UPDTFormatCommand(szCmd, cbCmd, "/bin/dd if=%s of=%s bs=16384 count=%u", szQuotedIf,
                             szQuotedOf, cBlocks);
}

int UPDTTempFileCreate(const char *szPath, mode_t mode)
{
    // O_EXCL with O_CREAT fails on anything at the path, even a link to
    // nothing, so the file is new and ours, and root's own in sticky /tmp.
    int fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}
