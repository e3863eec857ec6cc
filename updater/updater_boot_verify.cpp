/*
 * updater_boot_verify.cpp - verification of the installed boot images, the
 * factory-partition step and the BIOS step of this platform.
 */
#include "updater.h"
#include "updater_boot_verify.h"

#include "qirosystem.h"

#include <syslog.h>

#include <string>

#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __FILE__, __LINE__, ##__VA_ARGS__)

namespace {

const int kFactoryAttempts = 5;
// Exit code: a boot partition cannot be mounted or its images do not verify.
const int kErrBootImages = 21;

} // namespace

int QIROBootVerifyPatch(const char *szDir)
{
    if (QIROPatchChecksumVerify(szDir) == 0)
        return 0;
    syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "QIROBootVerifyPatch", __LINE__);
    return -1;
}

int QIROFactoryCheckPatch(void)
{
    char szHwVersion[32];

    if (QIROHwVersionGet(szHwVersion, sizeof(szHwVersion)) != 0) {
        BOOT_LOG("Failed to get HW version");
        return 0;
    }
    BOOT_LOG("This model %s needs no factory upgrade", szHwVersion);
    return 0;
}

int QIROFactoryVerifyPatch(int flags)
{
    if (flags == 0) {
        syslog(LOG_ERR, "%s(%d): invalid parameters.", "QIROFactoryVerifyPatch", __LINE__);
        return -1;
    }
    if (flags & 1) {
        std::string grub = std::string(QIRO_BOOT_MOUNT_POINT) + "/" + "boot/grub/";
        if (QIROPatchChecksumVerify(grub.c_str()) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to verify checksum.", "QIROFactoryVerifyPatch", __LINE__);
            return -1;
        }
    }
    if (flags > 1) {
        if (QIROPatchChecksumVerify(QIRO_BOOT_MOUNT_POINT) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to verify checksum.", "QIROFactoryVerifyPatch", __LINE__);
            return -1;
        }
    }
    return 0;
}

int UPDTFactoryUpdateWith(int (*pfnCheck)(void), int *pGroupFail)
{
    if (!pGroupFail) {
        BOOT_LOG("Error parameter");
        return kErrBootImages;
    }
    *pGroupFail = 0;

    int result = 0;
    for (int attempt = 0; attempt < kFactoryAttempts; attempt++) {
        int flags = pfnCheck();
        if (flags == 0)
            return 0;
        if (flags < 0) {
            syslog(LOG_INFO, "%s:%d failed to update factory partition, retry %d", __FILE__,
                   __LINE__, attempt);
            result = flags;
            continue;
        }

        if (QIROBootPart1Mount() != 0) {
            // The mount has released the boot lock itself.
            BOOT_LOG("Failed to mount factory partition");
            result = kErrBootImages;
            continue;
        }
        int rc = QIROFactoryVerifyPatch(flags);
        QIROBootPart1Umount();
        if (rc == 0)
            return 0;

        BOOT_LOG("failed to verify images, retry %d", attempt);
        if (gIsGroupUpdate) {
            // The group's own procedure decides what happens next.
            *pGroupFail = 1;
            return kErrBootImages;
        }
        result = kErrBootImages;
    }
    return result;
}

int UPDTFactoryUpdate(int *pGroupFail)
{
    return UPDTFactoryUpdateWith(QIROFactoryCheckPatch, pGroupFail);
}

int UPDTBiosUpgradeSkip(void)
{
    BOOT_LOG("Skip BIOS upgrade with this platform.");
    return 0;
}
