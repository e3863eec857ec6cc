// Forking with preparations of the child, and small process probes.

#include "proc_internal.h"
#include "qkit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <signal.h>
#include <unistd.h>

void QKITProcStdioNull(void)
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        return;
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2)
        close(fd);
}

int QKITProcWait(pid_t pid, int *pStatus)
{
    while (waitpid(pid, pStatus, 0) < 0) {
        if (errno != EINTR)
            return errno == ECHILD ? 0 : -1;
    }
    return 1;
}

// Keeps only PATH in the environment.
static void KeepOnlyPath(void)
{
    const char *szPath = getenv("PATH");
    char *szKeep = szPath != NULL ? strdup(szPath) : NULL;
    clearenv();
    if (szKeep != NULL) {
        setenv("PATH", szKeep, 1);
        free(szKeep);
    }
}

static void CloseFromThree(void)
{
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit <= 3)
        return;
    // One call instead of a close per possible descriptor; the loop is for
    // kernels without it.
    if (syscall(SYS_close_range, 3U, (unsigned int)(limit - 1), 0U) == 0)
        return;
    for (long fd = 3; fd < limit; fd++)
        close((int)fd);
}

// The parent's side of the daemon preparation: waits for the intermediate
// child, which ends as soon as it has forked the grandchild.
static pid_t WaitIntermediate(pid_t pid)
{
    int status = 0;
    int waited = QKITProcWait(pid, &status);
    if (waited <= 0)
        return waited == 0 ? 1 : -1;
    // Only a clean exit says that the grandchild was started.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

pid_t QKITProcFork(QKIT_PROC_FLAGS flags)
{
    // Buffered output would otherwise be written twice, once by each side.
    fflush(NULL);

    pid_t pid = fork();
    if (pid < 0) {
        QKIT_ERR_SET(QKIT_ERR_FORK_FAILED);
        return -1;
    }
    if (pid > 0)
        return (flags & QKIT_PROC_FLAG_DAEMON) ? WaitIntermediate(pid) : pid;

    if (flags & QKIT_PROC_FLAG_PRIORITY_RESET)
        setpriority(PRIO_PROCESS, 0, 0);
    if (flags & QKIT_PROC_FLAG_ENV_CLEAR)
        KeepOnlyPath();
    if (flags & (QKIT_PROC_FLAG_LOCK_RELEASE | QKIT_PROC_FLAG_FD_CLOSE))
        QKITFileLockReleaseAll();
    if (flags & QKIT_PROC_FLAG_STDIO_NULL)
        QKITProcStdioNull();
    if (flags & QKIT_PROC_FLAG_FD_CLOSE)
        CloseFromThree();
    if (flags & QKIT_PROC_FLAG_DAEMON) {
        pid_t grandchild = fork();
        if (grandchild < 0) {
            syslog(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", __FILE__, __LINE__, errno);
            _exit(255);
        }
        if (grandchild > 0)
            _exit(0);
        usleep(1);
    }
    if (flags & QKIT_PROC_FLAG_SETSID)
        setsid();
    if (flags & QKIT_PROC_FLAG_CHDIR_ROOT) {
        if (chdir("/") != 0) {
            // Not fatal: the child goes on where it was.
        }
    }
    return 0;
}

int QKITProcAlive(pid_t pid)
{
    if (kill(pid, 0) == 0)
        return 1;
    // EPERM: it exists, but belongs to another user.
    return errno == EPERM ? 1 : 0;
}

int QKITProcPidFileRead(const char *path)
{
    if (path == NULL)
        return -1;
    FILE *fp = fopen(path, "re");
    if (fp == NULL)
        return -1;
    unsigned int pid = 0;
    int ret = fscanf(fp, "%u\n", &pid) == 1 ? (int)pid : 0;
    fclose(fp);
    return ret;
}
