// The hardware version that the kernel publishes.
#include "qirosystem.h"

#include <stdio.h>
#include <string.h>

int QIROHwVersionGet(char *szVersion, int cbVersion)
{
    if (szVersion == NULL || cbVersion <= 0)
        return -1;

    FILE *fp = fopen("/proc/sys/kernel/qiro_hw_version", "re");
    if (fp == NULL)
        return -1;

    memset(szVersion, 0, cbVersion);
    if (QKITProcFgets(szVersion, cbVersion, fp) == NULL) {
        fclose(fp);
        return -1;
    }
    // A build suffix "-j..." is no part of the version.
    char *pSuffix = strstr(szVersion, "-j");
    if (pSuffix != NULL)
        *pSuffix = '\0';
    fclose(fp);
    return 0;
}
