/*
 * updater_hook.cpp - the pre- and post-update hook tables and their runner.
 */
#include "updater_hook.h"

#include "qkit.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

const char kSysVersionPath[] = "/etc.defaults/VERSION";

const HookEntry kPreUpdateHooks[] = {
    {0, UPDTHookNoop, UPDT_HOOK_HARD},
    {0, NULL, 0},
};

const HookEntry kPostUpdateHooks[] = {
    {0, NULL, 0},
};

/* The running system's build; 0 when it cannot be read. */
unsigned int SystemBuild()
{
    char szBuild[16] = {0};
    if (QKITFileGetKeyValue(kSysVersionPath, "buildnumber", szBuild, sizeof(szBuild), 0) <= 0)
        syslog(LOG_ERR, "%s:%d Failed to get buildnum from %s", __FILE__, __LINE__,
               kSysVersionPath);
    return (unsigned int)(int)strtol(szBuild, NULL, 10);
}

} // namespace

int UPDTHookNoop(void)
{
    return 0;
}

int UPDTRunHookAction(UPDTHookAction action)
{
    if (action == NULL) {
        syslog(LOG_ERR, "%s:%d bad parameter", __FILE__, __LINE__);
        return -1;
    }

    pid_t pid = QKITProcForkCloseIO();
    if (pid == 0)
        _exit(action());
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d fork failed", __FILE__, __LINE__);
        return -1;
    }

    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
        ;
    /* An action we could not see finish, or one a signal cut short, has not
     * done its work: never report it as a success. */
    if (r < 0) {
        syslog(LOG_ERR, "%s:%d failed to wait for hook action, errno=%m", __FILE__, __LINE__);
        return -1;
    }
    if (!WIFEXITED(status)) {
        syslog(LOG_ERR, "%s:%d hook action ended by signal %d", __FILE__, __LINE__,
               WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return -1;
    }
    return WEXITSTATUS(status);
}

int UPDTRunHook(const HookEntry *pEntry, unsigned int build)
{
    if (pEntry == NULL) {
        syslog(LOG_ERR, "%s:%d bad parameter", __FILE__, __LINE__);
        return -1;
    }

    if (pEntry->buildLimit != 0) {
        if (pEntry->buildLimit < build)
            return 0;
        syslog(LOG_ERR, "%s:%d execute hook action for version: %d", __FILE__, __LINE__,
               (int)pEntry->buildLimit);
    }

    int rc = UPDTRunHookAction(pEntry->action);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d failed to execute action: %d", __FILE__, __LINE__,
               (int)pEntry->buildLimit);
        return rc;
    }
    return 0;
}

int UPDTRunHookTable(const HookEntry *pTable, int pre, unsigned int build)
{
    if (pTable == NULL)
        return 0;

    for (const HookEntry *pEntry = pTable; pEntry->action != NULL; pEntry++) {
        int rc = UPDTRunHook(pEntry, build);
        if (rc == 0)
            continue;
        if (pre == 1) {
            if (pEntry->type == UPDT_HOOK_HARD) {
                syslog(LOG_ERR, "%s:%d upgrade flow is interruptted by hard type pre-hook, err=%d",
                       __FILE__, __LINE__, rc);
                return rc;
            }
        } else {
            syslog(LOG_ERR, "%s:%d post-hook of version %d failed, err=%d", __FILE__, __LINE__,
                   (int)pEntry->buildLimit, rc);
        }
    }
    return 0;
}

int UPDTRunHooks(int pre)
{
    unsigned int build = SystemBuild();
    return UPDTRunHookTable(pre == 1 ? kPreUpdateHooks : kPostUpdateHooks, pre, build);
}
