// Running a program by path in a prepared child and waiting for it.

#include "proc_internal.h"
#include "qkit.h"

#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

// Exit status of a child that could not run its program; the parent sees
// 255, as after a failed exec.
static const int kChildCannotRun = -1;

// Clears SA_NOCLDWAIT on SIGCHLD for the life of the object, so that the
// child stays to be waited for; sets it again on every way out.
namespace {
class KeepChildForWait {
public:
    KeepChildForWait()
    {
        struct sigaction sa;
        if (sigaction(SIGCHLD, NULL, &sa) == 0 && (sa.sa_flags & SA_NOCLDWAIT)) {
            sa.sa_flags &= ~SA_NOCLDWAIT;
            cleared_ = sigaction(SIGCHLD, &sa, NULL) == 0;
        }
    }
    ~KeepChildForWait()
    {
        struct sigaction sa;
        if (cleared_ && sigaction(SIGCHLD, NULL, &sa) == 0) {
            sa.sa_flags |= SA_NOCLDWAIT;
            sigaction(SIGCHLD, &sa, NULL);
        }
    }
    KeepChildForWait(const KeepChildForWait &) = delete;
    KeepChildForWait &operator=(const KeepChildForWait &) = delete;

private:
    bool cleared_ = false;
};
} // namespace

// In the child: builds {path, arguments..., NULL} and executes it. Never
// returns; nothing runs with a missing array.
[[noreturn]] static void ExecChild(const char *path, QKIT_PROC_FLAGS flags, va_list args)
{
    char **argv = QKITProcArgvBuild(path, args);
    if (argv == NULL)
        _exit(kChildCannotRun);

    if (!(flags & QKIT_PROC_FLAG_CRED_RESET) || ResetCredentialsByExecutableImpl(path, true))
        execv(path, argv);
    free(argv);
    _exit(kChildCannotRun);
}

char **QKITProcArgvBuild(const char *path, va_list args)
{
    va_list count;
    va_copy(count, args);
    size_t nArgs = 0;
    while (va_arg(count, const char *) != NULL)
        nArgs++;
    va_end(count);

    char **argv = (char **)calloc(nArgs + 2, sizeof(char *));
    if (argv == NULL)
        return NULL;
    argv[0] = (char *)path;
    for (size_t i = 1; i <= nArgs; i++)
        argv[i] = (char *)va_arg(args, const char *);
    return argv;
}

// The program's exit status, 0 when the child is already gone, or -1.
static int WaitProgram(pid_t pid)
{
    int status = 0;
    int waited = QKITProcWait(pid, &status);
    if (waited <= 0)
        return waited;
    if (WIFSIGNALED(status))
        return -1;
    return WEXITSTATUS(status);
}

int QKITProcExecl(const char *path, QKIT_PROC_FLAGS flags, ...)
{
    int ret;
    {
        KeepChildForWait keep;
        pid_t pid = QKITProcFork(flags);
        if (pid == 0) {
            va_list args;
            va_start(args, flags);
            ExecChild(path, flags, args);
        }
        if (flags & QKIT_PROC_FLAG_DAEMON)
            ret = pid == -1 ? -1 : 0;
        else
            ret = pid == -1 ? -1 : WaitProgram(pid);
    }
    if (ret == -1)
        QKIT_ERR_SET(QKIT_ERR_CHILD_FAILED);
    return ret;
}

int QKITProcExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4)
{
    return QKITProcExecl(path, 0xBB, a1, a2, a3, a4, NULL);
}
