/*
 * main.cpp - the updater program: start-up lines, options, the small modes
 * (usage, factory partition, BIOS, on-disk version check, recover-patch
 * check, pre-check, hooks) and the hand-over to the update run.
 */
#include "update_run.h"
#include "updater.h"
#include "updater_hook.h"

#include "qirosystem.h"
#include "qkit.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

namespace {

const char kOptions[] = "hgxspv:r:d:a:f:b:k:l:";
const char kDisableNcq[] = "/usr/qiro/etc/rc.d/J30DisableNCQ.sh";
const char kRecoverPatch[] = "/.qiro/patch";

/* Option state of main; all 0 at start. */
struct Options {
    UPDT_RUN_OPTIONS run;
    int bPreCheck;
    int bOnDiskCheck;
    int bRecoverCheck;
    char szRecoverRoot[32];
    int bHookPre;
    int bHookPost;
};

/* Copies an option's argument, cut to its buffer. */
void CopyArg(char *dst, size_t cb, const char *src)
{
    snprintf(dst, cb, "%s", src);
}

void PrintUsage()
{
    puts("QUELM updater: installs an operating-system update from its patch directory");
    puts("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]");
    puts(" -g: for group update");
    puts(" -v: specify an avaible volume for upgrade task.");
    puts(" -x: decompress hda1.tgz to QiroUpgrade.tar, default to mv hda1.tgz to QiroUpgrade.tar.gz");
    puts(" -d: specify an upd@ter path and check version of system on disk.");
    puts(" -a: check the recover patch is available or not.");
    puts(" -k: execute pre/post hook");
    puts(" -f: update factory partition.");
    puts(" -b: update bios.");
}

/* An option error ends the program: its line, progress 'A' -21, -1. */
int OptionError()
{
    UPDTProgressSet('A', -21);
    return -1;
}

/* -f and -b: enter the patch directory named by the option. */
bool EnterOptionDir(const char *szDir)
{
    // Cut short, the path could name another, existing directory: refuse
    // it rather than update from the wrong place.
    if (strlen(szDir) >= sizeof(gUpdateDir)) {
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", __FILE__, __LINE__, ENAMETOOLONG,
               strerror(ENAMETOOLONG));
        return false;
    }
    CopyArg(gUpdateDir, sizeof(gUpdateDir), szDir);
    if (chdir(gUpdateDir) == 0)
        return true;
    syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", __FILE__, __LINE__, errno,
           strerror(errno));
    return false;
}

/* -d in the installer: may the patch in gVolumePath replace the system on
 * the disk? */
int UPDTOnDiskVersionCheck()
{
    char szDevice[32] = {0};
    QIRODiskSysDevicePathGet(szDevice, sizeof(szDevice));
    if (UPDTMountRootPartition(szDevice) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", __FILE__, __LINE__,
               UPDT_ROOT_MOUNT_PATH);
        UPDTUmount(UPDT_ROOT_MOUNT_PATH);
        return 5;
    }
    int err = 0;
    int result = 0;
    SysVersionInfo sys;
    PatchVersionInfo patch;
    memset(&sys, 0, sizeof(sys));
    memset(&patch, 0, sizeof(patch));
    if (UPDTGetSysVersionInfo(UPDT_ROOT_MOUNT_PATH, &sys, &err) != 0)
        result = 0; /* no system on the disk to compare with */
    else if (UPDTGetPatchVersionInfo(gVolumePath, &patch, &err) != 0)
        result = err;
    else if (UPDTCheckVersionAndPackages(&sys, &patch, gNoInitrd, 1, &err) != 0)
        result = err;
    UPDTUmount(UPDT_ROOT_MOUNT_PATH);
    return result;
}

/* -a: is the recover patch below szRoot intact? */
int UPDTRecoverPatchCheck(const char *szRoot)
{
    char path[1024];
    snprintf(path, sizeof(path), "%s%s", szRoot, kRecoverPatch);
    if (QIROBootVerifyPatch(path) == 0)
        return 0;
    syslog(LOG_ERR, "%s:%d fail to verify recover patch at %s", __FILE__, __LINE__, path);
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    memset(&opt, 0, sizeof(opt));
    opt.run.bBootPartitions = QIROBootPartitionsExist();
    gSupportEmmcBoot = QKITConfIsYes("support_emmc_boot");
    syslog(LOG_ERR, "%s:%d Start of the updater...", __FILE__, __LINE__);
    UPDTLogAppend("Start of the update...");
    CopyArg(gVolumePath, sizeof(gVolumePath), "/volume1");
    CopyArg(gLanguage, sizeof(gLanguage), "enu");

    int c;
    while ((c = getopt(argc, argv, kOptions)) != -1) {
        switch (c) {
        case 'h':
            PrintUsage();
            return 0;
        case 'g':
            gIsGroupUpdate = 1;
            if (gSupportEmmcBoot)
                CopyArg(gVolumePath, sizeof(gVolumePath), "/tmp");
            break;
        case 'x':
            opt.run.bForceDecompress = 1;
            break;
        case 's':
            opt.run.bFinalStageS = 1;
            break;
        case 'p':
            opt.bPreCheck = 1;
            CopyArg(gProgramPath, sizeof(gProgramPath), argv[0]);
            break;
        case 'v':
            CopyArg(gVolumePath, sizeof(gVolumePath), optarg);
            break;
        case 'r':
            CopyArg(gVolumePath, sizeof(gVolumePath), optarg);
            opt.run.bSmallUpdate = 1;
            break;
        case 'd':
            CopyArg(gVolumePath, sizeof(gVolumePath), optarg);
            opt.bOnDiskCheck = 1;
            break;
        case 'a':
            CopyArg(opt.szRecoverRoot, sizeof(opt.szRecoverRoot), optarg);
            opt.bRecoverCheck = 1;
            break;
        case 'f': {
            if (!EnterOptionDir(optarg))
                return 3;
            int bGroupFail = 0;
            return UPDTFactoryUpdate(&bGroupFail);
        }
        case 'b':
            if (!EnterOptionDir(optarg))
                return 3;
            UPDTBiosUpgradeSkip();
            return 0;
        case 'k':
            if (strcmp(optarg, "pre") == 0) {
                opt.bHookPre = 1;
            } else if (strcmp(optarg, "post") == 0) {
                opt.bHookPost = 1;
            } else {
                syslog(LOG_ERR, "%s:%d updater: invalid option for -k [pre/post]", __FILE__,
                       __LINE__);
                return OptionError();
            }
            break;
        case 'l':
            if (optarg[0] != '\0')
                CopyArg(gLanguage, sizeof(gLanguage), optarg);
            break;
        default:
            syslog(LOG_ERR, "%s:%d updater: invalid option [%c]", __FILE__, __LINE__, c);
            return OptionError();
        }
    }

    gNoInitrd = access("/initrd", F_OK) != 0 ? 1 : 0;
    if (!gNoInitrd) {
        if (opt.bOnDiskCheck) {
            syslog(LOG_ERR, "%s:%d Bad parameters: is network install: %d", __FILE__, __LINE__,
                   gNoInitrd);
            return -1;
        }
        if (opt.bRecoverCheck)
            return UPDTRecoverPatchCheck(opt.szRecoverRoot);
        if (opt.bPreCheck)
            return UPDTPreCheck();
        if (opt.bHookPre)
            return UPDTRunHooks(1);
        if (opt.bHookPost)
            return UPDTRunHooks(0);
        return UPDTUpdateRun(argv[0], &opt.run);
    }

    if (access(kDisableNcq, F_OK) == 0 && system(kDisableNcq) == 0)
        syslog(LOG_ERR, "%s:%d Disable NCQ done", __FILE__, __LINE__);
    if (opt.bOnDiskCheck)
        return UPDTOnDiskVersionCheck();
    if (opt.bRecoverCheck)
        return UPDTRecoverPatchCheck(opt.szRecoverRoot);
    return UPDTUpdateRun(argv[0], &opt.run);
}
