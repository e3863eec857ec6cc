// Steps shared by the process functions; not part of the library's
// interface.
#ifndef QKIT_PROC_INTERNAL_H
#define QKIT_PROC_INTERNAL_H

#include <stdarg.h>
#include <sys/types.h>

// Puts standard input, output and error on "/dev/null". When it does not
// open, the streams stay as inherited.
void QKITProcStdioNull(void);

// Waits for the child pid, again whenever a signal interrupts the wait.
// Returns 1 with its wait status in *pStatus, 0 when there is no such
// child any more (ECHILD: already reaped), -1 on any other error.
int QKITProcWait(pid_t pid, int *pStatus);

// The argument array {path, each argument of args up to its NULL, NULL},
// one zero-filled allocation that the caller frees; NULL when it cannot be
// allocated. The strings are not copied.
char **QKITProcArgvBuild(const char *path, va_list args);

#endif
