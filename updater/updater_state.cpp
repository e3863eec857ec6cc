#include "updater.h"

#include "qirosystem.h"
#include "updater_shell.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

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

char gVolumePath[32];
char gProgramPath[1024];
char gLanguage[8];
int gSupportEmmcBoot;
int gNoInitrd;

namespace {

/* Size of every command line the helpers below build. */
const size_t kCmdSize = 1024;

/* The exit status of a shell that system() ran, or -1 when it did not run
 * or a signal ended it: only a normal exit carries a status. */
int ShellExitStatus(int r)
{
    if (r == -1 || !WIFEXITED(r))
        return -1;
    return WEXITSTATUS(r);
}

/* Builds a command line from words already quoted; one that does not fit
 * is refused (logged) rather than run cut short. */
template <typename... Words>
bool BuildCmd(char (&szCmd)[kCmdSize], const char *szFmt, Words... words)
{
    if (UPDTFormatCommand(szCmd, sizeof(szCmd), szFmt, words...) != 0) {
        syslog(LOG_ERR, "%s:%d command line too long: %s", __FILE__, __LINE__, szCmd);
        return false;
    }
    return true;
}

/* szArg as one shell word; false (logged) when it does not fit a command. */
bool QuoteArg(const char *szArg, char (&szWord)[kCmdSize])
{
    if (UPDTShellQuote(szArg, szWord, (int)sizeof(szWord)) < 0) {
        syslog(LOG_ERR, "%s:%d cannot quote [%s] for a command line", __FILE__, __LINE__,
               szArg ? szArg : "(null)");
        return false;
    }
    return true;
}

} // namespace

int UPDTUmount(const char *szPath)
{
    char szWord[kCmdSize];
    char szCmd[kCmdSize];

    if (!QuoteArg(szPath, szWord))
        return -1;
    /* The installer's ramdisk forces the unmount; the installed system
     * takes down whatever is mounted below the path too. */
    if (!BuildCmd(szCmd, gNoInitrd ? "/bin/umount -f %s" : "/bin/umount -R %s", szWord))
        return -1;
    return ShellExitStatus(system(szCmd));
}

int UPDTMountRootPartition(const char *szDevPath)
{
    char szCmd[kCmdSize];

    if (szDevPath == NULL) {
        syslog(LOG_ERR, "%s:%d bad parameters", __FILE__, __LINE__);
        return -1;
    }

    snprintf(szCmd, sizeof(szCmd), "/bin/mkdir -p %s > /dev/null 2>&1", UPDT_ROOT_MOUNT_PATH);
    int status = ShellExitStatus(system(szCmd));
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d fail to make directory :%s", __FILE__, __LINE__,
               UPDT_ROOT_MOUNT_PATH);
        return status;
    }

    /* Only a record that was handed back is read: when the mount table
     * cannot be read, mount as if nothing were there, so that success
     * always means the device is mounted. */
    FS_INFO *pInfo = NULL;
    bool bMounted = FSInfoGet(UPDT_ROOT_MOUNT_PATH, &pInfo) == 1 && pInfo != NULL &&
                    strcmp(pInfo->szDevice, szDevPath) == 0;
    FSInfoFree(pInfo);
    if (bMounted) {
        syslog(LOG_ERR, "%s:%d already mounted. dev=%s, path=%s", __FILE__, __LINE__, szDevPath,
               UPDT_ROOT_MOUNT_PATH);
        return 0;
    }

    char szWord[kCmdSize];
    if (!QuoteArg(szDevPath, szWord) ||
        !BuildCmd(szCmd, "/bin/mount %s %s", szWord, UPDT_ROOT_MOUNT_PATH))
        return -1;
    status = ShellExitStatus(system(szCmd));
    if (status != 0)
        syslog(LOG_ERR, "%s:%d mount root partition failed. devPath=%s, path=%s", __FILE__,
               __LINE__, szDevPath, UPDT_ROOT_MOUNT_PATH);
    return status;
}

int UPDTEnterPatchDir(const char *szArgv0)
{
    memset(gUpdateDir, 0, sizeof(gUpdateDir));
    if (szArgv0 == NULL) {
        syslog(LOG_ERR, "%s:%d bad parameters", __FILE__, __LINE__);
        return -1;
    }

    /* The patch is unpacked beside the program; a program started by a bare
     * name looks on the target volume. A directory that does not fit is
     * refused rather than cut to another, existing one. */
    const char *pSlash = strrchr(szArgv0, '/');
    if (pSlash != NULL) {
        size_t cbDir = pSlash == szArgv0 ? 1 : (size_t)(pSlash - szArgv0);
        if (cbDir >= sizeof(gUpdateDir)) {
            syslog(LOG_ERR, "%s:%d patch directory too long: %s", __FILE__, __LINE__, szArgv0);
            return -1;
        }
        memcpy(gUpdateDir, szArgv0, cbDir);
    } else {
        snprintf(gUpdateDir, sizeof(gUpdateDir), "%s/upd@te", gVolumePath);
    }

    if (chdir(gUpdateDir) != 0) {
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", __FILE__, __LINE__, errno,
               strerror(errno));
        return -1;
    }
    if (getcwd(gUpdateDir, sizeof(gUpdateDir)) == NULL) {
        syslog(LOG_ERR, "%s:%d fail to getcwd, errno = %d, %s", __FILE__, __LINE__, errno,
               strerror(errno));
        memset(gUpdateDir, 0, sizeof(gUpdateDir));
        return -1;
    }
    return 0;
}
