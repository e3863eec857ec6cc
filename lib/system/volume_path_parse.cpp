// Volume kind, number and root of a path below the appliance's volumes.
#include "qirosystem.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

namespace {

struct VolPrefix {
    const char *szPrefix;
    int volType;
    bool bDigitsRequired;
};

// The longer prefixes come first so that they win over plain "/volume".
const VolPrefix kVolPrefixes[] = {
    {"/volumeX", VOL_TYPE_X, true},
    {"/volumeUSB", VOL_TYPE_USB, false},
    {"/volumeSATA", VOL_TYPE_SATA, false},
    {"/volumeGluster", VOL_TYPE_GLUSTER, false},
    {"/volume", VOL_TYPE_INTERNAL, true},
};

bool StartsWith(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// True when every character up to the first "/" or the end is a digit.
bool OnlyDigitsInComponent(const char *s)
{
    for (; *s != '\0' && *s != '/'; s++) {
        if (!isdigit((unsigned char)*s))
            return false;
    }
    return true;
}

// Fills the result; a root longer than the field is cut to it.
__attribute__((format(printf, 3, 4))) void SetVolPath(VOL_PATH_INFO *info, int volType,
                                                      const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(info->szVolPath, sizeof(info->szVolPath), fmt, ap);
    va_end(ap);
    info->volType = volType;
}

} // namespace

int QIROVolumeNumGet(const char *path, VOL_NUM_INFO *info)
{
    if (path == NULL || info == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    for (const VolPrefix &p : kVolPrefixes) {
        if (!StartsWith(path, p.szPrefix))
            continue;
        const char *rest = path + strlen(p.szPrefix);
        if (p.bDigitsRequired && !OnlyDigitsInComponent(rest))
            break;
        info->volNum = atoi(rest);
        info->volType = p.volType;
        return 1;
    }
    syslog(LOG_DEBUG, "%s:%d NOT supported volume path: %s", __FILE__, __LINE__, path);
    return 0;
}

int QIROVolumePathParse(const char *path, VOL_PATH_INFO *info)
{
    if (path == NULL || info == NULL) {
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    int a = 0, b = 0, c = 0;
    // The share word is bounded by its buffer: a longer path component is
    // read in part, which still decides the row, and the result is cut to
    // the size of szVolPath anyway.
    char szWord[4096];

    if (sscanf(path, "/volume%d.snap_%d/%*s", &a, &b) == 2) {
        SetVolPath(info, VOL_TYPE_INTERNAL, "%s%d.snap_%d", "/volume", a, b);
    } else if (sscanf(path, "/volume%d/%*s", &a) == 1) {
        SetVolPath(info, VOL_TYPE_INTERNAL, "%s%d", "/volume", a);
    } else if (sscanf(path, "/volumeGluster%d/%*s", &a) == 1) {
        SetVolPath(info, VOL_TYPE_GLUSTER, "%s%d", "/volumeGluster", a);
    } else if (sscanf(path, "/volumeX%d/%*s", &a) == 1) {
        SetVolPath(info, VOL_TYPE_X, "%s%d", "/volumeX", a);
    } else if (sscanf(path, "/volumeUSB%d/usbshare%d-%d/%*s", &a, &b, &c) == 3) {
        SetVolPath(info, VOL_TYPE_USB, "%s%d/%s%d-%d", "/volumeUSB", a, "usbshare", b, c);
    } else if (sscanf(path, "/volumeUSB%d/%4095[^/]*/%*s", &a, szWord) == 2 &&
               strncmp(szWord, "usbshare", 8) == 0) {
        SetVolPath(info, VOL_TYPE_USB, "%s%d/%s", "/volumeUSB", a, szWord);
    } else if (sscanf(path, "/volumeSATA%d/satashare%d-%d/%*s", &a, &b, &c) == 3) {
        SetVolPath(info, VOL_TYPE_SATA, "%s%d/%s%d-%d", "/volumeSATA", a, "satashare", b, c);
    } else if (sscanf(path, "/volumeSATA%d/%4095[^/]*/%*s", &a, szWord) == 2 &&
               strcmp(szWord, "satashare") == 0) {
        SetVolPath(info, VOL_TYPE_SATA, "%s%d/%s", "/volumeSATA", a, "satashare");
    } else if (StartsWith(path, "/volumeSATA/satashare")) {
        if (sscanf(path, "/volumeSATA/satashare%d-%d/%*s", &a, &b) == 2)
            SetVolPath(info, VOL_TYPE_SATA, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b);
        else
            SetVolPath(info, VOL_TYPE_SATA, "%s/%s", "/volumeSATA", "satashare");
    } else {
        return -1;
    }
    return 0;
}
