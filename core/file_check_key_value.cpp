// The yes/no test of a key=value file.

#include "qkit.h"

#include <string.h>
#include <strings.h>
#include <syslog.h>

int QKITFileCheckKeyValue(const char *szPath, const char *szKey, const char *szExpected,
                          int defaultResult)
{
    if (szKey == NULL || szExpected == NULL || szPath == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return 0;
    }

    char value[512];
    memset(value, 0, sizeof(value));
    int r = QKITFileGetKeyValue(szPath, szKey, value, sizeof(value), 0);
    if (r < 0) {
        syslog(LOG_DEBUG, "%s:%d QKITFileGetKeyValue(%s) failed [0x%04X %s:%d]", __FILE__,
               __LINE__, szKey, QKITErrGet(), QKITErrFileGet(), QKITErrLineGet());
        return 0;
    }
    if (r == 0)
        return defaultResult;
    return strcasecmp(value, szExpected) == 0 ? 1 : 0;
}
