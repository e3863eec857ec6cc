// Pipes to and from programs run by path, without a shell.
//
// The open streams are kept in one process-wide list, newest first, so that
// QKITProcPclose finds the child of a stream and every new child can close
// the caller's ends of the earlier pipes: a child that held one would keep
// the other program from ever seeing end of file.

#include "proc_internal.h"
#include "qkit.h"
#include "startup_order.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

// Exit code of a popen child that could not run its program.
static const int kChildCannotRun = 127;
// Attempts on the list lock between yields of the processor.
static const int kSpinsPerYield = 65536;

static QKIT_POPEN_ENTRY *gpPopenList = NULL;
static int gPopenListLock = 0;

namespace {

// Which of the program's output streams the pipe carries with 'r'.
enum PipeCarries { CARRIES_OUTPUT, CARRIES_ERROR, CARRIES_BOTH };

struct PopenMode {
    bool read = false;          // 'r'; else 'w'
    bool keepCloseOnExec = false;  // 'e'
    bool credentials = false;   // 'p'
    PipeCarries carries = CARRIES_OUTPUT;
};

bool ParseMode(const char *szMode, PopenMode *pMode)
{
    bool read = false;
    bool write = false;
    for (const char *p = szMode; *p != '\0'; p++) {
        switch (*p) {
        case 'r': read = true; break;
        case 'w': write = true; break;
        case 'e': pMode->keepCloseOnExec = true; break;
        case 'p': pMode->credentials = true; break;
        // 'E' and 'B' each undo the other: the later one decides.
        case 'E': pMode->carries = CARRIES_ERROR; break;
        case 'B': pMode->carries = CARRIES_BOTH; break;
        default: return false;
        }
    }
    pMode->read = read;
    return read != write;
}

void ClearCloseOnExec(int fd)
{
    if (fcntl(fd, F_SETFD, 0) != 0)
        syslog(LOG_ERR, "%s:%d fcntl failed, %m", __FILE__, __LINE__);
}

// Makes the child's end of the pipe the standard stream target.
void PipeOnto(int childEnd, int target)
{
    if (childEnd == target)
        ClearCloseOnExec(childEnd);
    else
        dup2(childEnd, target);
}

[[noreturn]] void RunChild(const char *path, char *const argv[], const PopenMode &mode, int childEnd)
{
    if (mode.read) {
        if (mode.carries != CARRIES_ERROR)
            PipeOnto(childEnd, 1);
        if (mode.carries != CARRIES_OUTPUT)
            PipeOnto(childEnd, 2);
    } else {
        PipeOnto(childEnd, 0);
    }

    // The standard streams that the pipe does not carry.
    int fdNull = open("/dev/null", O_RDWR);
    if (fdNull >= 0) {
        if (!mode.read) {
            dup2(fdNull, 1);
            dup2(fdNull, 2);
        } else {
            dup2(fdNull, 0);
            if (mode.carries == CARRIES_ERROR)
                dup2(fdNull, 1);
            if (mode.carries == CARRIES_OUTPUT)
                dup2(fdNull, 2);
        }
        if (fdNull > 2)
            close(fdNull);
    }

    // The earlier streams' ends; this child is alone now, no lock needed.
    for (QKIT_POPEN_ENTRY *pEntry = gpPopenList; pEntry != NULL; pEntry = pEntry->pNext) {
        int fd = fileno(pEntry->fp);
        if (fd > 2)
            close(fd);
    }

    if (mode.credentials && !ResetCredentialsByExecutableImpl(path, true))
        _exit(kChildCannotRun);
    execv(path, argv);
    _exit(kChildCannotRun);
}

} // namespace

__attribute__((constructor(QKIT_STARTUP_POPEN_LIST))) void QKITPopenForkHandlerInit(void)
{
    pthread_atfork(NULL, NULL, QKITPopenListUnlock);
}

void QKITPopenListLock(void)
{
    for (;;) {
        for (int i = 0; i < kSpinsPerYield; i++) {
            if (__atomic_exchange_n(&gPopenListLock, 1, __ATOMIC_ACQUIRE) == 0)
                return;
        }
        sched_yield();
    }
}

void QKITPopenListUnlock(void)
{
    __atomic_store_n(&gPopenListLock, 0, __ATOMIC_RELEASE);
}

FILE *QKITProcPopenV(const char *path, const char *mode, char *const argv[])
{
    PopenMode parsed;
    if (path == NULL || mode == NULL || argv == NULL || !ParseMode(mode, &parsed)) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return NULL;
    }

    // Both ends close-on-exec: no other program of the process inherits
    // them while the child is being set up.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        QKIT_ERR_SET(QKIT_ERR_SYSTEM);
        return NULL;
    }
    int callerEnd = parsed.read ? fds[0] : fds[1];
    int childEnd = parsed.read ? fds[1] : fds[0];

    QKIT_POPEN_ENTRY *pEntry = (QKIT_POPEN_ENTRY *)malloc(sizeof(QKIT_POPEN_ENTRY));
    if (pEntry == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        close(fds[0]);
        close(fds[1]);
        return NULL;
    }

    // The lock is held across fork so that the child's copy of the list is
    // whole.
    QKITPopenListLock();
    pid_t pid = fork();
    pEntry->pid = pid;
    QKITPopenListUnlock();
    if (pid == 0)
        RunChild(path, argv, parsed, childEnd);

    close(childEnd);
    if (pid < 0) {
        QKIT_ERR_SET(QKIT_ERR_FORK_FAILED);
        close(callerEnd);
        free(pEntry);
        return NULL;
    }
    if (!parsed.keepCloseOnExec)
        ClearCloseOnExec(callerEnd);

    FILE *fp = fdopen(callerEnd, parsed.read ? "r" : "w");
    if (fp == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OPEN_FAILED);
        close(callerEnd);
        free(pEntry);
        // Nobody will read or feed the program: end it rather than wait
        // for it to finish on its own, and reap it, so that no zombie is
        // left that nobody knows of.
        kill(pid, SIGKILL);
        int status;
        QKITProcWait(pid, &status);
        return NULL;
    }

    pEntry->fp = fp;
    QKITPopenListLock();
    pEntry->pNext = gpPopenList;
    gpPopenList = pEntry;
    QKITPopenListUnlock();
    return fp;
}

FILE *QKITProcPopen(const char *path, const char *mode, ...)
{
    if (path == NULL || mode == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return NULL;
    }

    va_list args;
    va_start(args, mode);
    char **argv = QKITProcArgvBuild(path, args);
    va_end(args);
    if (argv == NULL) {
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return NULL;
    }

    FILE *fp = QKITProcPopenV(path, mode, argv);
    free(argv);
    return fp;
}

int QKITProcPclose(FILE *stream)
{
    if (stream == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }

    pid_t pid = -1;
    QKITPopenListLock();
    for (QKIT_POPEN_ENTRY **ppLink = &gpPopenList; *ppLink != NULL; ppLink = &(*ppLink)->pNext) {
        QKIT_POPEN_ENTRY *pEntry = *ppLink;
        if (pEntry->fp == stream) {
            fclose(stream);
            pid = pEntry->pid;
            *ppLink = pEntry->pNext;
            free(pEntry);
            break;
        }
    }
    QKITPopenListUnlock();

    if (pid == -1) {
        // Not ours: left open for its owner to close.
        QKIT_ERR_SET(QKIT_ERR_PCLOSE_FAILED);
        return -1;
    }

    int status = 0;
    int waited = QKITProcWait(pid, &status);
    if (waited < 0) {
        QKIT_ERR_SET(QKIT_ERR_PCLOSE_FAILED);
        return -1;
    }
    return waited == 0 ? 0 : status;
}
