/*
 * updater_shell.h - building shell command lines safely.
 *
 * Paths that come from outside (the patch directory, names read from the
 * flash) are quoted so that blanks or shell characters can neither split a
 * command nor start another one, and a command that does not fit its
 * buffer is never run cut short.
 */
#ifndef UPDATER_SHELL_H
#define UPDATER_SHELL_H

#include <stddef.h>
#include <sys/types.h>

/* Writes szArg into szOut (cbOut bytes) as one shell word: in single
 * quotes, each ' written as '\''. Returns the quoted length, or -1 for a
 * NULL argument or when the word does not fit (szOut is then "" when
 * cbOut > 0). */
int UPDTShellQuote(const char *szArg, char *szOut, int cbOut);

/* snprintf into szCmd of cbCmd bytes. Returns 0, or -1 when the text does
 * not fit. */
__attribute__((format(printf, 3, 4))) int UPDTFormatCommand(char *szCmd, size_t cbCmd,
                                                            const char *fmt, ...);

/* Builds the command that copies szIf to szOf with dd in blocks of 16384
 * bytes, both paths quoted; at most cBlocks blocks unless cBlocks is 0.
 * Returns 0, or -1 when it does not fit. */
int UPDTDdCommand(char *szCmd, size_t cbCmd, const char *szIf, const char *szOf, unsigned cBlocks);

/* Makes szPath afresh as an empty regular file of this process (mode less
 * the umask), for a command that then writes or appends to that fixed
 * path: a path in /tmp, where anyone may have put a link or a FIFO that the
 * command would follow or wait on. Nothing at all may stand at szPath (no
 * link is followed, nothing is replaced): the caller removes what an
 * earlier run left first. Returns 0, or -1 with errno set. */
int UPDTTempFileCreate(const char *szPath, mode_t mode);

#endif /* UPDATER_SHELL_H */
