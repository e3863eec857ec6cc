/*
 * updater_boot_patch.cpp - the boot-image table and its operations: scan,
 * backup, install, restore, and the removal of one file from boot
 * partition 2.
 */
#include "updater.h"
#include "updater_util.h"
#include "updater_shell.h"

#include "qirosystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <set>
#include <string>

#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __FILE__, __LINE__, ##__VA_ARGS__)

namespace {

const size_t kCmdSize = 4096;
const char kChecksumTemp[] = "/tmp/" QIRO_CHECKSUM_FILE_NAME ".tmp";

std::string BootPath(const char *szName)
{
    return std::string(QIRO_BOOT_MOUNT_POINT) + "/" + szName;
}

std::string BackupPath(const char *szName)
{
    std::string path = std::string(gVolumePath) + "/" + UPDT_BOOT_BACKUP_DIR;
    if (szName)
        path += std::string("/") + szName;
    return path;
}

// A path as one shell word, whatever blanks or shell characters it holds.
std::string Quoted(const std::string &path)
{
    // Each ' grows to four characters, and the word gains two quotes.
    std::string word(path.size() * 4 + 3, '\0');
    int n = UPDTShellQuote(path.c_str(), &word[0], (int)word.size());
    word.resize(n < 0 ? 0 : n);
    return word;
}

// Runs a command line through the shell. Command lines are limited to
// kCmdSize bytes; a longer one is refused rather than run cut short.
int Shell(const std::string &cmd)
{
    if (cmd.size() >= kCmdSize) {
        BOOT_LOG("command too long: [%s]", cmd.c_str());
        return -1;
    }
    return system(cmd.c_str());
}

// Written last into the backup directory, after every copy reached the
// disk: one image name a line, each image the backup covers. A backup
// without it was cut short before the install could change anything.
const char kManifest[] = ".manifest";

// The images that a complete backup covers; an empty set when there is no
// manifest. false (logged) when a manifest is there but cannot be read.
bool ManifestRead(std::set<std::string> *pCovered)
{
    std::string path = BackupPath(kManifest);
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        BOOT_LOG("fail to read %s [%m]", path.c_str());
        return false;
    }
    std::string text;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[512];
    ssize_t n;
    while (ok && (n = read(fd, buf, sizeof(buf))) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        else
            text.append(buf, (size_t)n);
    }
    close(fd);
    if (!ok) {
        BOOT_LOG("fail to read %s [%m]", path.c_str());
        return false;
    }
    size_t at = 0, nl;
    while ((nl = text.find('\n', at)) != std::string::npos) {
        if (nl > at)
            pCovered->insert(text.substr(at, nl - at));
        at = nl + 1;
    }
    return true;
}

// Flushes the backup directory's entries to disk; false when it cannot.
bool BackupDirSync()
{
    int fdDir = open(BackupPath(nullptr).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fdDir >= 0 && fsync(fdDir) == 0;
    if (fdDir >= 0)
        close(fdDir);
    return ok;
}

// Replaces the manifest by one that lists covered, through a temporary file
// and rename, and flushes both to disk. false (logged) on any failure.
bool ManifestWrite(const std::set<std::string> &covered)
{
    std::string text;
    for (const std::string &name : covered)
        text += name + "\n";

    std::string path = BackupPath(kManifest);
    std::string temp = path + ".tmp";
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    if (ok) {
        ok = write(fd, text.data(), text.size()) == (ssize_t)text.size() && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
    }
    ok = ok && rename(temp.c_str(), path.c_str()) == 0 && BackupDirSync();
    if (!ok) {
        BOOT_LOG("fail to backup images. %s [%m]", path.c_str());
        unlink(temp.c_str());
    }
    return ok;
}

bool IsRemovedOnInstall(const BootPatchInfo *pRow)
{
    // The boot partition no longer carries these: the system archive lives
    // there only on eMMC platforms, the updater and VERSION never.
    return (strcmp(pRow->file, "hda1.tgz") == 0 && !gSupportEmmcBoot) ||
           strcmp(pRow->file, "updater") == 0 || strcmp(pRow->file, "VERSION") == 0;
}

// The shell appends the checksum lines to a fixed path in /tmp, following
// whatever stands there: made afresh here, writable only by us, it is our
// own regular file. Anything that took its place after the removal fails
// the install.
bool ChecksumTempCreate()
{
    if (UPDTTempFileCreate(kChecksumTemp, 0600) != 0) {
        BOOT_LOG("Failed to create %s [%m]", kChecksumTemp);
        return false;
    }
    return true;
}

} // namespace

int QIROBootInitPatch(BootPatchInfo *rgInfo, int cInfo)
{
    if (!rgInfo && cInfo > 0)
        return -1;

    for (int i = 0; i < cInfo; i++) {
        BootPatchInfo *pRow = &rgInfo[i];
        struct stat st;

        if (access(pRow->file, F_OK) != 0) {
            pRow->fneedupdate = 0;
            if (pRow->frequired == 1) {
                BOOT_LOG("Lake of %s for upgrade", pRow->file);
                return -1;
            }
            std::string path = BootPath(pRow->file);
            if (stat(path.c_str(), &st) == 0) {
                pRow->datalen = (int64_t)st.st_blocks * 512;
            } else if (errno == ENOENT) {
                pRow->datalen = 0;
            } else {
                BOOT_LOG("Failed to stat file %s", path.c_str());
                return -1;
            }
            continue;
        }

        if (stat(pRow->file, &st) != 0) {
            syslog(LOG_ERR, "%s(%d): failed to stat file %s", "QIROBootInitPatch", __LINE__,
                   pRow->file);
            return -1;
        }
        pRow->fneedupdate = 1;
        pRow->datalen = (int64_t)st.st_blocks * 512;
    }
    return 0;
}

int QIROBootBackupPatch(BootPatchInfo *rgInfo, int cInfo)
{
    if (!rgInfo && cInfo > 0)
        return -1;

    if (Shell("/bin/mkdir -p " + Quoted(BackupPath(nullptr))) != 0) {
        BOOT_LOG("fail to create %s.", UPDT_BOOT_BACKUP_DIR);
        return -1;
    }

    // A complete backup that an earlier run left behind holds the images
    // from before that run, which may have died while writing the
    // partition: what the partition holds now may be a mix, so the images
    // that backup covers are kept as they are.
    std::set<std::string> covered;
    if (!ManifestRead(&covered))
        return -1;

    for (int i = 0; i < cInfo; i++) {
        const BootPatchInfo *pRow = &rgInfo[i];
        if (pRow->fneedupdate != 1)
            continue;
        if (covered.count(pRow->part)) {
            BOOT_LOG("keep the backup of %s from an earlier run", pRow->part);
            continue;
        }

        std::string image = BootPath(pRow->part);
        std::string backup = BackupPath(pRow->part);
        struct stat st;
        if (!pRow->frequired && lstat(image.c_str(), &st) != 0 && errno == ENOENT) {
            // Nothing to keep: the restore removes the new image. A copy
            // left by an unfinished backup must not come back in its place.
            if (unlink(backup.c_str()) != 0 && errno != ENOENT) {
                BOOT_LOG("fail to backup images. %s", backup.c_str());
                return -1;
            }
            continue;
        }

        // An image that is there must be kept, required or not: losing it
        // would leave the restore nothing to put back.
        std::string cmd = "cp -f " + Quoted(image) + " " + Quoted(backup);
        if (Shell(cmd) != 0) {
            BOOT_LOG("fail to backup images. %s", cmd.c_str());
            return -1;
        }
    }

    // The install overwrites the images next: the copies must be on disk
    // first, or a power cut could lose both.
    if (UPDTExecute("/bin/sync") != 0) {
        BOOT_LOG("fail to backup images. %s", "/bin/sync");
        return -1;
    }

    // Only now is the backup complete: the manifest says so, and which
    // images it holds (an image it covers but lacks was not there).
    for (int i = 0; i < cInfo; i++) {
        if (rgInfo[i].fneedupdate == 1)
            covered.insert(rgInfo[i].part);
    }
    return ManifestWrite(covered) ? 0 : -1;
}

int QIROBootBackupIsComplete(void)
{
    struct stat st;
    return lstat(BackupPath(kManifest).c_str(), &st) == 0 ? 1 : 0;
}

int QIROBootBackupForget(void)
{
    std::string manifest = BackupPath(kManifest);
    if (unlink(manifest.c_str()) != 0) {
        if (errno == ENOENT)
            return 0;
        BOOT_LOG("fail to remove %s [%m]", manifest.c_str());
        return -1;
    }
    // The run reports success next: the removal must reach the disk first,
    // as the manifest itself did.
    if (!BackupDirSync()) {
        BOOT_LOG("fail to remove %s [%m]", manifest.c_str());
        return -1;
    }
    return 0;
}

int QIROBootInstallPatch(BootPatchInfo *rgInfo, int cInfo, int bSmallUpdate)
{
    SysVersionInfo sysInfo;
    PatchVersionInfo patchInfo;
    int err = -1;

    if (!rgInfo && cInfo > 0)
        return -1;

    // The records only gate the install: both must be readable.
    memset(&sysInfo, 0, sizeof(sysInfo));
    if (UPDTGetSysVersionInfo("/", &sysInfo, &err) != 0) {
        BOOT_LOG("Failed to get sys (/) info");
        return err;
    }
    memset(&patchInfo, 0, sizeof(patchInfo));
    if (UPDTGetPatchVersionInfo(gUpdateDir, &patchInfo, &err) != 0) {
        BOOT_LOG("Failed to get patch (%s) info", gUpdateDir);
        return err;
    }

    Shell(std::string("/bin/rm -f ") + kChecksumTemp);
    if (!bSmallUpdate && !ChecksumTempCreate())
        return -1;

    for (int i = 0; i < cInfo; i++) {
        const BootPatchInfo *pRow = &rgInfo[i];
        if (pRow->fneedupdate != 1 || strcmp(pRow->part, QIRO_CHECKSUM_FILE_NAME) == 0)
            continue;

        bool bRemove = IsRemovedOnInstall(pRow);
        if (!bRemove && !bSmallUpdate) {
            // grep fails when no line matches: an image without a checksum
            // line could never be verified.
            std::string cmd = "/bin/grep -i " + Quoted(pRow->part) + " " +
                              QIRO_CHECKSUM_FILE_NAME + " >> " + kChecksumTemp;
            if (Shell(cmd) != 0) {
                BOOT_LOG("Fail to get checksum. [%s]", cmd.c_str());
                return -1;
            }
            BOOT_LOG("checksum generated by [%s]", cmd.c_str());
        }

        std::string cmd;
        if (bRemove) {
            cmd = "/bin/rm -f " + Quoted(BootPath(pRow->file));
            BOOT_LOG("file [%s/%s] is being removed", QIRO_BOOT_MOUNT_POINT, pRow->file);
        } else {
            cmd = "/bin/cp -f " + Quoted(pRow->file) + " " + QIRO_BOOT_MOUNT_POINT;
            BOOT_LOG("file [%s] is being copied to [%s]", pRow->file, QIRO_BOOT_MOUNT_POINT);
        }
        if (Shell(cmd) != 0) {
            BOOT_LOG("fail to install patch.");
            return -1;
        }
        BOOT_LOG("file [%s/%s] process done.", QIRO_BOOT_MOUNT_POINT, pRow->file);
    }

    if (!bSmallUpdate) {
        std::string cmd = std::string("/bin/cp -f ") + kChecksumTemp + " " +
                          Quoted(BootPath(QIRO_CHECKSUM_FILE_NAME));
        int ret = UPDTExecute(cmd.c_str());
        if (ret != 0) {
            BOOT_LOG("Cmd [%s] fail, ret = %d [%m]", cmd.c_str(), ret);
            return -1;
        }
        BOOT_LOG("checksum file updated by [%s]", cmd.c_str());
    }

    int ret = UPDTExecute("/bin/sync");
    if (ret != 0) {
        BOOT_LOG("Cmd [%s] fail, ret = %d", "/bin/sync", ret);
        return -1;
    }
    return 0;
}

int QIROBootRestorePatchCounted(BootPatchInfo *rgInfo, int cInfo, int *pcNotRestored)
{
    int result = 0;
    int cNotRestored = 0;

    if (!rgInfo && cInfo > 0)
        return -1;

    for (int i = 0; i < cInfo; i++) {
        const BootPatchInfo *pRow = &rgInfo[i];
        if (pRow->fneedupdate != 1) {
            BOOT_LOG("Skip restoring [%s]", pRow->part);
            continue;
        }

        BOOT_LOG("Restoring [%s]", pRow->part);
        std::string backup = BackupPath(pRow->part);
        std::string target = BootPath(pRow->part);
        int status;
        if (access(backup.c_str(), F_OK) == 0) {
            status = Shell("/bin/cp -f " + Quoted(backup) + " " + Quoted(target));
            BOOT_LOG("Copying file [%s] as [%s], result[%d]", backup.c_str(), target.c_str(),
                     status);
            if (status != 0)
                cNotRestored++;
        } else {
            // No backup: the image was not there before the update.
            status = unlink(target.c_str());
            BOOT_LOG("Removing file [%s], result[%d]", target.c_str(), status);
        }
        if (status != 0) {
            BOOT_LOG("Restore [%s] fail, remove it from qiroboot", pRow->part);
            result = -1;
        }
    }
    if (pcNotRestored)
        *pcNotRestored = cNotRestored;
    return result;
}

int QIROBootRestorePatch(BootPatchInfo *rgInfo, int cInfo)
{
    return QIROBootRestorePatchCounted(rgInfo, cInfo, nullptr);
}

int QIROBootRemoveFile(const char *szName)
{
    if (!szName)
        return -1;
    if (QIROBootPart2Mount() != 0) {
        BOOT_LOG("Failed to mount boot partition");
        return -1;
    }

    int result = 0;
    std::string path = BootPath(szName);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        int r = Shell("/bin/rm -f " + Quoted(path));
        if (r != 0) {
            BOOT_LOG("Failed to remove file:%s, Err[%d]", path.c_str(),
                     r == -1 ? -1 : WEXITSTATUS(r));
            result = r;
        }
    }

    QIROBootPart2Umount();
    return result;
}
