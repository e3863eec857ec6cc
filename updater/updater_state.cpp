#include "updater.h"

#include <stdlib.h>
#include <syslog.h>

char gUpdateDir[256] = "";
int gIsGroupUpdate = 0;

int UPDTExecute(const char *szCmd)
{
    if (szCmd == NULL)
        return -1;
    int ret = system(szCmd);
    if (ret != -1 && (ret & 0x7F) == 0)
        ret /= 256;  // the exit status
    // Otherwise -1 (no shell) or the wait status of a command a signal ended.
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", __FILE__, __LINE__,
               __func__, __LINE__, szCmd, ret);
        return -1;
    }
    return 0;
}
