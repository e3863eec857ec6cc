// Forking a child that keeps nothing of the terminal or the caller's pipes.

#include "proc_internal.h"
#include "qkit.h"

#include <syslog.h>
#include <unistd.h>

pid_t QKITProcForkCloseIO(void)
{
    pid_t pid = fork();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d fork error, errno=%m", __FILE__, __LINE__);
        return -1;
    }
    if (pid == 0)
        QKITProcStdioNull();
    return pid;
}
