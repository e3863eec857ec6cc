#include "bounded_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace qirotest {

BoundedResult RunBounded(const std::function<int()> &fn, int seconds)
{
    BoundedResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        setpgid(0, 0);
        close(fds[0]);
        int value = fn();
        _exit(write(fds[1], &value, sizeof(value)) == (ssize_t)sizeof(value) ? 0 : 1);
    }
    close(fds[1]);
    setpgid(pid, pid);  // either side may be first; both ask for the same

    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (done < 0 || now.tv_sec - start.tv_sec >= seconds) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(fds[0]);
            return result;
        }
        usleep(20 * 1000);
    }
    int value = 0;
    result.bEnded = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    read(fds[0], &value, sizeof(value)) == (ssize_t)sizeof(value);
    if (result.bEnded)
        result.value = value;
    close(fds[0]);
    return result;
}

} // namespace qirotest
