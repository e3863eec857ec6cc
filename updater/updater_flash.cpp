/*
 * updater_flash.cpp - the flash step: the patch's boot-loader script, then
 * the boot images written into boot partition 2 (with backup, up to five
 * install-and-verify attempts, the factory step and, in group mode, the
 * special factory update) or into the eMMC boot partition.
 */
#include "updater.h"

#include "qirosystem.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#define UPDT_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __FILE__, __LINE__, ##__VA_ARGS__)

namespace {

const int kAttempts = 5;
const unsigned kVerifyPauseSeconds = 5;

/* Children of QKITProcExecl: no shell, no change of directory, so that
 * relative source names resolve in the patch directory. */
const QKIT_PROC_FLAGS kExeclFlags = QKIT_PROC_FLAG_STDIO_NULL | QKIT_PROC_FLAG_LOCK_RELEASE |
                                    QKIT_PROC_FLAG_ENV_CLEAR | QKIT_PROC_FLAG_SETSID |
                                    QKIT_PROC_FLAG_PRIORITY_RESET;

/* How a failed part of the step ends: its code and closing path. The stage
 * letter is the step's current one. */
struct Outcome {
    int code;
    int path;
};

const Outcome kDone = {0, UPDT_PATH_RETURN};

Outcome Fail(int code)
{
    return {code, UPDT_PATH_RETURN};
}

Outcome FailRollback(int code)
{
    return {code, UPDT_PATH_ROLLBACK};
}

/* Runs the patch's boot-loader script when the patch carries one. Only a
 * shell that cannot be started is a failure: the script's own exit status
 * is its business. 0 or -1. */
int QIRORedBootUpdCheckAndApply(void)
{
    if (access(UPDT_UBOOT_SCRIPT, F_OK) != 0) {
        UPDT_LOG("%s(%d): Skip bootloader update, no %s exists", __func__, __LINE__,
                 UPDT_UBOOT_SCRIPT);
        return 0;
    }
    char szCmd[256];
    snprintf(szCmd, sizeof(szCmd), "/bin/sh %s", UPDT_UBOOT_SCRIPT);
    if (system(szCmd) < 0) {
        UPDT_LOG("%s(%d):Execute %s Error", __func__, __LINE__, szCmd);
        return -1;
    }
    return 0;
}

/* Up to five install-and-verify attempts on boot partition 2, which is
 * mounted on entry; it is unmounted when the attempts fail. Between the
 * install and each verification the partition is unmounted for five
 * seconds, so that the verification reads what reached the device. */
Outcome InstallAndVerify(int bSmallUpdate, int *pbNoRollback)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        if (QIROBootInstallPatch(gBootPatchInfo, gBootPatchCount, bSmallUpdate) != 0) {
            UPDT_LOG("failed to install images");
            if (!gIsGroupUpdate)
                QIROBootRestorePatch(gBootPatchInfo, gBootPatchCount);
            QIROBootPart2Umount();
            return Fail(16);
        }
        UPDTProgressSet('P', 60);
        if (bSmallUpdate)
            return kDone;

        QIROBootPart2Umount();
        sleep(kVerifyPauseSeconds);
        if (QIROBootPart2Mount() != 0) {
            UPDT_LOG("fail to unlock boot partition");
            return Fail(21);
        }
        if (QIROBootVerifyPatch(QIRO_BOOT_MOUNT_POINT) == 0)
            return kDone;

        UPDT_LOG("failed to verify images, retry %d", attempt);
        if (gIsGroupUpdate) {
            QIROBootPart2Umount();
            return Fail(21);
        }
    }
    QIROBootPart2Umount();
    *pbNoRollback = 0;
    return FailRollback(21);
}

/* One attempt of the special factory update: copies "rd.gz", "zImage" and
 * "grub.conf" of the patch onto boot partition 1. true when all three were
 * copied. */
bool UPDTSpecialFactoryUpdate(void)
{
    static const struct {
        const char *szSource;
        const char *szSubdir;
    } rgCopies[] = {
        {"rd.gz", ""},
        {"zImage", ""},
        {"grub.conf", "boot/grub/"},
    };

    if (QIROBootPart1Mount() != 0) {
        UPDT_LOG("Failed to mount factory partition");
        return false;
    }
    bool bCopied = true;
    for (const auto &copy : rgCopies) {
        char szDest[128];
        snprintf(szDest, sizeof(szDest), "%s/%s%s", QIRO_BOOT_MOUNT_POINT, copy.szSubdir,
                 copy.szSource);
        if (QKITProcExecl("/bin/cp", kExeclFlags, "-af", copy.szSource, szDest, NULL) != 0) {
            UPDT_LOG("Failed to update %s on qiroboot1", copy.szSource);
            bCopied = false;
            break;
        }
    }
    if (QIROBootPart1Umount() != 0)
        UPDT_LOG("Failed to unlock factory partition");
    return bCopied;
}

/* The boot images of the patch into boot partition 2. */
Outcome FlashBootPartitions(int bSmallUpdate, int *pbNoRollback)
{
    if (QIROBootPart2Mount() != 0) {
        UPDT_LOG("fail to unlock boot partition");
        return Fail(21);
    }
    UPDTProgressSet('P', 10);
    if (QIROBootInitPatch(gBootPatchInfo, gBootPatchCount) != 0) {
        UPDT_LOG("fail to initialize patch info");
        QIROBootPart2Umount();
        return Fail(19);
    }
    UPDTProgressSet('P', 30);
    /* Group mode keeps no backup: a group update is never rolled back. */
    if (!gIsGroupUpdate && QIROBootBackupPatch(gBootPatchInfo, gBootPatchCount) != 0) {
        UPDT_LOG("failed to backup images");
        QIROBootPart2Umount();
        return Fail(15);
    }
    UPDTProgressSet('P', 40);
    Outcome out = InstallAndVerify(bSmallUpdate, pbNoRollback);
    if (out.code != 0)
        return out;

    UPDTProgressSet('P', 70);
    if (QIROBootPart2Umount() != 0)
        UPDT_LOG("fail to lock boot partition");

    UPDTProgressSet('P', 80);
    int bFactoryGroupFail = 0;
    int r = UPDTFactoryUpdate(&bFactoryGroupFail);
    if (bFactoryGroupFail)
        return Fail(r);
    if (r != 0) {
        UPDT_LOG("fail to upgrade factory partition");
        *pbNoRollback = 0;
        return FailRollback(21);
    }

    if (gIsGroupUpdate && access(".update_qiroboot1", F_OK) == 0) {
        bool bUpdated = false;
        for (int attempt = 0; attempt < kAttempts && !bUpdated; attempt++) {
            bUpdated = UPDTSpecialFactoryUpdate();
            if (!bUpdated)
                syslog(LOG_INFO, "%s:%d failed to specially update factory partition, retry %d",
                       __FILE__, __LINE__, attempt);
        }
        if (!bUpdated) {
            UPDT_LOG("fail to specially upgrade factory partition");
            *pbNoRollback = 0;
            return FailRollback(21);
        }
    }

    UPDTBiosUpgradeSkip();
    UPDTProgressSet('P', 100);
    return kDone;
}

/* True when szPath is a directory of this process's owner itself, not a
 * link to one: in /tmp anyone may have put a link, or a directory of their
 * own that they can swap for one, there first. */
bool IsOwnDirectory(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

/* Mounts the eMMC boot partition at "/tmp/bootmnt" unless it is there
 * already. Failures are only logged: the scan that follows finds out. Only
 * a mount point that mkdir accepted but that is not a directory of our own
 * stops the step (false): the images would be copied, and the unmount
 * would act, through it wherever it leads. */
bool UPDTEmmcBootMount(void)
{
    char szCmd[1024];
    snprintf(szCmd, sizeof(szCmd), "/bin/mkdir -p %s > /dev/null 2>&1", QIRO_BOOT_MOUNT_POINT);
    int r = system(szCmd);
    if (r == -1 || !WIFEXITED(r) || WEXITSTATUS(r) != 0) {
        UPDT_LOG("Fail to make directory [%s]", QIRO_BOOT_MOUNT_POINT);
        return true;
    }
    if (!IsOwnDirectory(QIRO_BOOT_MOUNT_POINT)) {
        UPDT_LOG("Fail to make directory [%s]", QIRO_BOOT_MOUNT_POINT);
        return false;
    }

    /* Only a record that was handed back is read; when the mount table
     * cannot be read, mounting is tried (a second mount of the same device
     * there fails harmlessly). */
    FS_INFO *pInfo = NULL;
    bool bMounted = FSInfoGet(QIRO_BOOT_MOUNT_POINT, &pInfo) == 1 && pInfo != NULL &&
                    strcmp(pInfo->szDevice, UPDT_EMMC_BOOT_DEVICE) == 0;
    FSInfoFree(pInfo);
    if (bMounted) {
        UPDT_LOG("root [%s] is already mounted on [%s]", UPDT_EMMC_BOOT_DEVICE,
                 QIRO_BOOT_MOUNT_POINT);
        return true;
    }
    snprintf(szCmd, sizeof(szCmd), "/bin/mount %s %s %s", "", UPDT_EMMC_BOOT_DEVICE,
             QIRO_BOOT_MOUNT_POINT);
    r = system(szCmd);
    if (r == -1 || !WIFEXITED(r) || WEXITSTATUS(r) != 0)
        UPDT_LOG("Fail to mount volume [%s] on [%s]", UPDT_EMMC_BOOT_DEVICE,
                 QIRO_BOOT_MOUNT_POINT);
    return true;
}

/* The boot images of the patch into the eMMC boot partition: one attempt,
 * no boot lock, no factory or BIOS step. */
Outcome FlashEmmc(int bSmallUpdate)
{
    if (!UPDTEmmcBootMount())
        return Fail(21);
    UPDTProgressSet('P', 10);
    if (QIROBootInitPatch(gEmmcPatchInfo, gEmmcPatchCount) != 0) {
        UPDT_LOG("Fail to initialize patch info");
        UPDTUmount(QIRO_BOOT_MOUNT_POINT);
        return Fail(19);
    }
    UPDTProgressSet('P', 20);
    if (!gIsGroupUpdate && QIROBootBackupPatch(gEmmcPatchInfo, gEmmcPatchCount) != 0) {
        UPDT_LOG("failed to backup images");
        UPDTUmount(QIRO_BOOT_MOUNT_POINT);
        return Fail(15);
    }
    UPDTProgressSet('P', 30);
    if (QIROBootInstallPatch(gEmmcPatchInfo, gEmmcPatchCount, bSmallUpdate) != 0) {
        UPDT_LOG("failed to install images");
        if (!gIsGroupUpdate)
            QIROBootRestorePatch(gEmmcPatchInfo, gEmmcPatchCount);
        UPDTUmount(QIRO_BOOT_MOUNT_POINT);
        return Fail(16);
    }
    UPDTProgressSet('P', 40);
    if (QIROBootVerifyPatch(QIRO_BOOT_MOUNT_POINT) != 0) {
        UPDT_LOG("failed to verify images");
        if (!gIsGroupUpdate)
            QIROBootRestorePatch(gEmmcPatchInfo, gEmmcPatchCount);
        UPDTUmount(QIRO_BOOT_MOUNT_POINT);
        return Fail(21);
    }
    UPDTProgressSet('P', 50);
    UPDTUmount(QIRO_BOOT_MOUNT_POINT);
    return kDone;
}

/* The opening of the step, in stage 'A': the old tool archives leave boot
 * partition 2, the table is set up, and the patch directory is entered. */
Outcome Open(int bBootPartitions)
{
    UPDT_LOG("==== Start flash update ====");
    UPDT_LOG("This is X86 platform");

    if (bBootPartitions) {
        if (QIROBootRemoveFile("i211Tools.tgz") < 0 || QIROBootRemoveFile("i211-tools.txz") < 0)
            return Fail(21);
        memset(gBootPatchInfo, 0, sizeof(gBootPatchInfo));
        memcpy(gBootPatchInfo, gBootPatchTemplate, sizeof(gBootPatchTemplate));
        gBootPatchCount = UPDT_BOOT_IMAGE_ROWS;
        UPDT_LOG("The QiroBoot partitions exist.");
    } else if (gSupportEmmcBoot) {
        memcpy(gEmmcPatchInfo, gBootPatchTemplate, sizeof(gBootPatchTemplate));
        gEmmcPatchCount = UPDT_BOOT_IMAGE_ROWS;
        UPDT_LOG("The Emmc exist.");
    }

    /* The absolute directory that the run entered first: the program's
     * path may be relative to the directory the program started in. */
    if (gUpdateDir[0] == '\0' || chdir(gUpdateDir) != 0) {
        int err = gUpdateDir[0] == '\0' ? ENOENT : errno;
        UPDT_LOG("fail to chdir, errno = %d, %s", err, strerror(err));
        return Fail(3);
    }
    return kDone;
}

} // namespace

int UPDTFlashUpdate(int bBootPartitions, int bSmallUpdate, int *pbNoRollback, char *pcStage,
                    int *pPath)
{
    *pcStage = 'A';
    *pPath = UPDT_PATH_RETURN;

    Outcome out = Open(bBootPartitions);
    if (out.code == 0) {
        UPDTProgressSet('A', 10);
        UPDTProgressSet('P', 0);
        *pcStage = 'P';
        if (QIRORedBootUpdCheckAndApply() != 0) {
            UPDT_LOG("fail to check if the uboot update is needed");
            out = Fail(19);
        } else if (bBootPartitions) {
            out = FlashBootPartitions(bSmallUpdate, pbNoRollback);
        } else if (gSupportEmmcBoot) {
            out = FlashEmmc(bSmallUpdate);
        }
    }
    if (out.code != 0) {
        *pPath = out.path;
        return out.code;
    }
    UPDT_LOG("==== Finish flash update ====");
    *pbNoRollback = 0;
    return 0;
}
