/*
 * update_run.cpp - the update run: analysis, preparation program, flash
 * step, archive step, database dump, and the four ways a run closes
 * (rollback, finish, return, report).
 */
#include "update_run.h"

#include "qirosystem.h"
#include "qkit.h"
#include "updater.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

const char kSysVersionPath[] = "/etc.defaults/VERSION";
const char kManutil[] = "updater_manutil";
const char kNoFlashUpdate[] = "noflashupdate";
const char kUpgradeReason[] = "quelm-upgrade";

/* Eleven lines, each ending in a blank before its newline. */
const char kDumpScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/qiro/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/qiro/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/qiro/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
static_assert(sizeof(kDumpScript) - 1 == 431, "the dump script is 431 bytes");

/* Where a failed step sends the run. */
enum ClosingPath { kReturn, kRollback };

/* State of one run. */
struct Run {
    int fdStartDir = -1;
    int code = 0;
    char stage = 'A';
    int bNoRollback = 0;
};

/* "<dir>/<name>" into buf; false when it does not fit. */
bool JoinPath(char *buf, size_t cb, const char *dir, const char *name)
{
    int n = snprintf(buf, cb, "%s/%s", dir, name);
    return n >= 0 && (size_t)n < cb;
}

bool InPatchDir(const char *name)
{
    char path[512];
    return JoinPath(path, sizeof(path), gUpdateDir, name) && access(path, F_OK) == 0;
}

/* Every failure ends here: the upgrade reason, the message in both logs,
 * the negated code as the last progress value. */
int Report(Run &run)
{
    UPDTResetUpgradeReason();
    char text[128];
    snprintf(text, sizeof(text), "Failed to accomplish the update! (errno = %d)", run.code);
    syslog(LOG_ERR, "%s:%d %s", __FILE__, __LINE__, text);
    UPDTLogAppend(text);
    UPDTProgressSet(run.stage, -run.code);
    return run.code;
}

/* Back to the directory the program was started in. */
int Return(Run &run)
{
    if (fchdir(run.fdStartDir) != 0) {
        syslog(LOG_ERR, "%s:%d fail to return to start directory, errno = %d, %s", __FILE__,
               __LINE__, errno, strerror(errno));
        close(run.fdStartDir);
        run.code = 2;
        return Report(run);
    }
    close(run.fdStartDir);
    if (run.code == 0) {
        UPDTProgressSet(run.stage, 0);
        return 0;
    }
    return Report(run);
}

/* The boot images are good: their backup goes. */
int Finish(Run &run)
{
    char path[256];
    JoinPath(path, sizeof(path), gVolumePath, UPDT_BOOT_BACKUP_DIR);
    /* A run that skipped the flash step has not taken over a complete
     * backup that an earlier run left: that run may have died while it
     * wrote the images, and the backup is their only copy. */
    if (run.bNoRollback && QIROBootBackupIsComplete()) {
        syslog(LOG_ERR, "%s:%d keep %s for a later restore", __FILE__, __LINE__, path);
        return Return(run);
    }
    /* A backup that is still marked complete must not be removed in part. */
    if (QIROBootBackupForget() != 0) {
        syslog(LOG_ERR, "%s:%d fail to remove %s [%d]", __FILE__, __LINE__, path, -1);
        return Return(run);
    }
    int r = QKITProcExec("/bin/rm", "-rf", path, NULL, NULL);
    if (r != 0)
        syslog(LOG_ERR, "%s:%d fail to remove %s [%d]", __FILE__, __LINE__, path, r);
    return Return(run);
}

int Rollback(Run &run)
{
    if (run.bNoRollback || gIsGroupUpdate)
        return Finish(run);
    if (QIROBootPart2Mount() != 0) {
        syslog(LOG_ERR, "%s:%d fail to rollback flash (mount)", __FILE__, __LINE__);
        return Return(run);
    }
    int cNotRestored = 0;
    if (QIROBootRestorePatchCounted(gBootPatchInfo, gBootPatchCount, &cNotRestored) != 0)
        syslog(LOG_ERR, "%s:%d fail to rollback flash (restore)", __FILE__, __LINE__);
    if (QIROBootPart2Umount() != 0)
        syslog(LOG_ERR, "%s:%d fail to rollback flash (unmount)", __FILE__, __LINE__);
    UPDTRemoveUpgradeFiles();
    /* When an image that the backup holds could not be put back, the
     * backup is its only good copy: keep it. A row that failed only
     * because its new image was already gone needs nothing from it. */
    if (cNotRestored > 0) {
        syslog(LOG_ERR, "%s:%d keep %s/%s for a later restore", __FILE__, __LINE__, gVolumePath,
               UPDT_BOOT_BACKUP_DIR);
        return Return(run);
    }
    return Finish(run);
}

int Close(Run &run, ClosingPath path)
{
    return path == kRollback ? Rollback(run) : Return(run);
}

/* The patch's own preparation program; its outcome is only logged. */
void RunManutil()
{
    char path[512];
    if (!JoinPath(path, sizeof(path), gUpdateDir, kManutil) || access(path, F_OK) != 0)
        return;
    syslog(LOG_ERR, "%s:%d %s exist, execute %s", __FILE__, __LINE__, kManutil, kManutil);
    if (QKITProcExec(path, gUpdateDir, gVolumePath, NULL, NULL) != 0)
        syslog(LOG_ERR, "%s:%d Fail to execute %s", __FILE__, __LINE__, path);
}

/* Ends a failed dump: no script stays behind. */
void DumpFailed()
{
    unlink(UPDT_DUMP_SCRIPT_PATH);
    syslog(LOG_ERR, "%s:%d Failed to dump pgsql database.", __FILE__, __LINE__);
}

/* Creates the script afresh: root runs it, so an existing file or a link
 * planted at its path must not be written through. */
bool WriteDumpScript()
{
    if (unlink(UPDT_DUMP_SCRIPT_PATH) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d failed to remove old %s [%m]", __FILE__, __LINE__,
               UPDT_DUMP_SCRIPT_PATH);
        return false;
    }
    int fd = open(UPDT_DUMP_SCRIPT_PATH, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0700);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d failed to create script for upgrading PostgreSQL [%m]", __FILE__,
               __LINE__);
        return false;
    }
    const size_t cb = sizeof(kDumpScript) - 1;
    bool ok = fchmod(fd, 0700) == 0;
    if (ok && write(fd, kDumpScript, cb) != (ssize_t)cb) {
        syslog(LOG_ERR, "%s:%d failed to write %s [%m]", __FILE__, __LINE__,
               UPDT_DUMP_SCRIPT_PATH);
        ok = false;
    }
    if (close(fd) != 0) {
        syslog(LOG_ERR, "%s:%d failed to close %s [%m]", __FILE__, __LINE__,
               UPDT_DUMP_SCRIPT_PATH);
        ok = false;
    }
    return ok;
}

} // namespace

int UPDTSmallUpdateUniqueCheck(void)
{
    SysVersionInfo sys;
    memset(&sys, 0, sizeof(sys));
    int err = 0;
    char path[512];
    char szUnique[129] = {0};
    struct stat st;
    bool ok = false;

    if (UPDTGetSysVersionInfo("/", &sys, &err) != 0) {
        /* logged by the reader */
    } else if (!JoinPath(path, sizeof(path), gUpdateDir, "VERSION") || stat(path, &st) != 0 ||
               !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR) || st.st_size <= 0) {
        syslog(LOG_ERR, "%s:%d the file [%s] is not exist", __FILE__, __LINE__, path);
    } else if (QKITFileGetKeyValue(path, "unique", szUnique, sizeof(szUnique), 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Fail to Read Patch Unique", __FILE__, __LINE__);
    } else if (strncasecmp(sys.szUnique, szUnique, 128) != 0) {
        syslog(LOG_ERR, "%s:%d Org Unique = [%s], New Unique=[%s]", __FILE__, __LINE__,
               sys.szUnique, szUnique);
    } else {
        ok = true;
    }
    if (ok)
        return 0;
    syslog(LOG_ERR, "%s:%d fail to analyze smallupdate Unique", __FILE__, __LINE__);
    return 12;
}

void UPDTResetUpgradeReason(void)
{
    char szBuild[16] = {0};
    if (QKITFileGetKeyValue(kSysVersionPath, "buildnumber", szBuild, sizeof(szBuild), 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get build number [0x%04X %s:%d]", __FILE__, __LINE__,
               QKITErrGet(), QKITErrFileGet(), QKITErrLineGet());
        return;
    }
    if (strcmp(szBuild, UPDT_RESET_REASON_BUILD) != 0) {
        syslog(LOG_ERR, "%s:%d No need to reset reason for v.%s ", __FILE__, __LINE__, szBuild);
        return;
    }
    syslog(LOG_ERR, "%s:%d Start reset reason for v.%s ", __FILE__, __LINE__, szBuild);

    QKIT_LIST *services = QKITListAlloc(1024);
    QKIT_LIST *entries = QKITListAlloc(1024);
    if (services == NULL || entries == NULL) {
        syslog(LOG_ERR, "%s:%d Failed to alloc list [0x%04X %s:%d]", __FILE__, __LINE__,
               QKITErrGet(), QKITErrFileGet(), QKITErrLineGet());
    } else if (QIROServiceEnum(&services) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum service [0x%04X %s:%d]", __FILE__, __LINE__,
               QKITErrGet(), QKITErrFileGet(), QKITErrLineGet());
    } else {
        for (int i = 0; i < services->nItem; i++) {
            const char *name = QKITListGet(services, i);
            if (name == NULL || QIROServiceIsPackage(name) == 0)
                continue;
            QKITListClear(entries);
            if (QIROServiceCfgConfigInfoGet(name, SERVICE_CFG_INFO_CUSTOM, &entries) < 0) {
                syslog(LOG_ERR, "%s:%d Failed to get info of %s [0x%04X %s:%d]", __FILE__,
                       __LINE__, name, QKITErrGet(), QKITErrFileGet(), QKITErrLineGet());
                continue;
            }
            int idx = QKITListFind(entries, kUpgradeReason);
            if (idx < 0)
                continue;
            if (QKITListRemove(entries, idx) == NULL ||
                QIROServiceCfgConfigInfoSet(name, SERVICE_CFG_INFO_CUSTOM, entries) < 0)
                syslog(LOG_ERR, "%s:%d Failed to reset %s [0x%04X %s:%d]", __FILE__, __LINE__,
                       name, QKITErrGet(), QKITErrFileGet(), QKITErrLineGet());
        }
    }
    QKITListFree(services);
    QKITListFree(entries);
}

void UPDTDumpDatabase(void)
{
    char szBuild[256] = {0};
    if (QKITFileGetKeyValue(kSysVersionPath, "buildnumber", szBuild, sizeof(szBuild), 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get build number", __FILE__, __LINE__);
        DumpFailed();
        return;
    }
    if (strtol(szBuild, NULL, 10) > UPDT_DUMP_MAX_BUILD) {
        unlink(UPDT_DUMP_SCRIPT_PATH);
        return;
    }
    if (!WriteDumpScript()) {
        DumpFailed();
        return;
    }
    if (access(UPDT_DUMP_SCRIPT_PATH, F_OK) != 0 ||
        QKITProcExec("/bin/sh", UPDT_DUMP_SCRIPT_PATH, NULL, NULL, NULL) != 0) {
        syslog(LOG_ERR, "%s:%d failed to dump database[0x%04X %s:%d]", __FILE__, __LINE__,
               QKITErrGet(), QKITErrFileGet(), QKITErrLineGet());
        DumpFailed();
        return;
    }
    unlink(UPDT_DUMP_SCRIPT_PATH);
}

int UPDTUpdateRun(const char *szArgv0, const UPDT_RUN_OPTIONS *pOpts)
{
    Run run;
    PatchVersionInfo patch;
    memset(&patch, 0, sizeof(patch));

    run.fdStartDir = open(".", O_RDONLY | O_CLOEXEC);
    if (run.fdStartDir < 0) {
        syslog(LOG_ERR, "%s:%d fail to open current directory. errno=%d, %s", __FILE__, __LINE__,
               errno, strerror(errno));
        run.code = 1;
        return Report(run);
    }

    if (UPDTEnterPatchDir(szArgv0) != 0) {
        run.code = 3;
        return Return(run);
    }

    if (pOpts->bSmallUpdate) {
        run.code = UPDTSmallUpdateUniqueCheck();
        if (run.code != 0)
            return Return(run);
    } else if (!gIsGroupUpdate) {
        int r = UPDTAnalyzePatch(gNoInitrd, &patch);
        if (r != 0) {
            syslog(LOG_ERR, "%s:%d fail to analyze, error = %d, %s", __FILE__, __LINE__, r,
                   strerror(errno));
            run.code = r;
            return Return(run);
        }
    }

    RunManutil();

    if (InPatchDir(kNoFlashUpdate)) {
        syslog(LOG_ERR, "%s:%d ==== Skip flash update ====", __FILE__, __LINE__);
        run.bNoRollback = 1;
    } else {
        int path = UPDT_PATH_RETURN;
        int r = UPDTFlashUpdate(pOpts->bBootPartitions, pOpts->bSmallUpdate, &run.bNoRollback,
                                &run.stage, &path);
        if (r != 0) {
            run.code = r;
            return Close(run, path == UPDT_PATH_ROLLBACK ? kRollback : kReturn);
        }
    }

    run.stage = 'C';
    UPDTProgressSet('C', 0);
    if (!pOpts->bSmallUpdate && !gIsGroupUpdate) {
        int r = UPDTMoveUpgradeFiles(&patch, pOpts->bForceDecompress);
        if (r != 0) {
            run.code = r;
            return Rollback(run);
        }
    }
    UPDTProgressSet('C', 100);
    syslog(LOG_ERR, "%s:%d ==== Finish updater post-action ====", __FILE__, __LINE__);

    UPDTDumpDatabase();

    /* The new images are final before success is reported: a run that dies
     * after the report must not leave its backup marked complete, or the
     * next run would keep it and a rollback of that run would bring back
     * the images from before this one. Finish logs a failure. A run
     * without a flash step leaves an earlier run's backup as it is. */
    if (!run.bNoRollback)
        QIROBootBackupForget();

    run.stage = pOpts->bFinalStageS ? 'S' : 'R';
    UPDTProgressSet(run.stage, 0);
    syslog(LOG_ERR, "%s:%d Congratulations!! The update has been completed!!", __FILE__,
           __LINE__);
    UPDTLogAppend("Congratulations!! The update has been completed!!");
    run.code = 0;
    return Finish(run);
}
