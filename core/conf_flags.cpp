// The platform flags of the settings file.
//
// The fixed flags describe the machine, which does not change under a
// running process: each is looked up once and kept, without a lock (the
// system runs one thread). The dual-head answer is also left as a marker
// file so that later processes need not read the settings at all.

#include "qkit.h"

#include <string.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

namespace {

const char *const kDualHeadMarker = "/tmp/.dualhead";
const char *const kNotDualHeadMarker = "/tmp/.not.dualhead";

int gUsbvarnDone = 0, gUsbvarn = 0;
int gQvirt6Done = 0, gQvirt6 = 0;
int gRaidDone = 0, gRaid = 0;
int gUart2Done = 0, gUart2 = 0;
int gDualHead = -1;

// The answer of a yes-test, computed at the first call only.
int CachedIsYes(int &done, int &answer, const char *key)
{
    if (!done) {
        done = 1;
        answer = QKITConfIsYes(key);
    }
    return answer;
}

void TouchMarker(const char *szMarker)
{
    if (QKITFileTouch(szMarker) < 0)
        syslog(LOG_ERR, "%s:%d Failed to touch '%s'", __FILE__, __LINE__, szMarker);
}

} // namespace

int QKITConfIsYes(const char *key)
{
    if (key == NULL)
        return 0;
    // Only a three-character value can be "yes", so a 5-byte buffer loses
    // nothing: a longer value fails to fit and counts as "no".
    char value[5];
    memset(value, 0, sizeof(value));
    if (QKITFileGetKeyValue(QKIT_PLATFORM_CONF, key, value, sizeof(value), 0) < 0)
        return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

int QKITConfIsUsbvarn(void)
{
    return CachedIsYes(gUsbvarnDone, gUsbvarn, "usbvarn");
}

int QKITConfSupportRaid(void)
{
    return CachedIsYes(gRaidDone, gRaid, "supportraid");
}

int QKITConfIsQvirt6(void)
{
    if (gQvirt6Done)
        return gQvirt6;
    gQvirt6Done = 1;
    char value[16];
    memset(value, 0, sizeof(value));
    // Comparing the terminator too makes it an exact match of the value.
    if (QKITFileGetKeyValue(QKIT_PLATFORM_CONF, "qirobios", value, sizeof(value), 0) > 0 &&
        memcmp(value, "qvirt6", 7) == 0)
        gQvirt6 = 1;
    return gQvirt6;
}

int QKITConfSupportUart2(void)
{
    if (gUart2Done)
        return gUart2;
    gUart2Done = 1;
    char value[512];
    memset(value, 0, sizeof(value));
    if (QKITFileGetKeyValue(QKIT_PLATFORM_CONF, "supportuart2", value, sizeof(value), 0) > 0 &&
        strcmp(value, "yes") == 0)
        gUart2 = 1;
    return gUart2;
}

int QKITConfSupportDualHead(void)
{
    if (gDualHead != -1)
        return gDualHead;

    if (access(kDualHeadMarker, F_OK) == 0) {
        gDualHead = 1;
    } else if (access(kNotDualHeadMarker, F_OK) == 0) {
        gDualHead = 0;
    } else if (QKITFileCheckKeyValue(QKIT_PLATFORM_CONF, "support_dual_head", "yes", 0) == 1) {
        TouchMarker(kDualHeadMarker);
        gDualHead = 1;
    } else {
        TouchMarker(kNotDualHeadMarker);
        gDualHead = 0;
    }
    return gDualHead;
}
