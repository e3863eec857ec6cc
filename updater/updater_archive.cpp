/*
 * updater_archive.cpp - the archive step: the system-migration copy of the
 * patch, the system archive "hda1.tgz" placed on the target volume
 * (decompressed or moved) with its checksum line, the package archives, and
 * the removal of what was placed after a failure.
 */
#include "updater.h"

#include "qirosystem.h"
#include "updater_shell.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#define UPDT_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __FILE__, __LINE__, ##__VA_ARGS__)

namespace {

const char kArchiveName[] = "hda1.tgz";
const char kChecksumName[] = QIRO_CHECKSUM_FILE_NAME;
const char kRootMount[] = "/tmpRoot";

/* Buffer sizes of the step: archive paths and commands, system-migration
 * commands and paths, and the checksum line's pieces. */
const size_t kPathSize = 4096;
const size_t kMigrationSize = 1024;
const size_t kLineSize = 256;

/* The slots of the patch file list: 2048 bytes of 64-byte names. */
const int kPatchFileSlots = 32;

/* Decompress only when the volume keeps this much room beyond the
 * extracted sizes. */
const long long kSpareKB = 10240;

/* Children of QKITProcExecl: no shell, no change of directory, so that
 * relative names resolve in the patch directory. */
const QKIT_PROC_FLAGS kExeclFlags = QKIT_PROC_FLAG_STDIO_NULL | QKIT_PROC_FLAG_LOCK_RELEASE |
                                    QKIT_PROC_FLAG_ENV_CLEAR | QKIT_PROC_FLAG_SETSID |
                                    QKIT_PROC_FLAG_PRIORITY_RESET;

/* A path as one shell word (the command lines below take only such words),
 * so that blanks or shell characters in a directory or volume name can
 * neither split the command nor start another one. */
class Word {
public:
    explicit Word(const char *szArg)
    {
        ok_ = UPDTShellQuote(szArg, sz_, (int)sizeof(sz_)) >= 0;
        if (!ok_)
            UPDT_LOG("cannot quote [%s] for a command line", szArg ? szArg : "(null)");
    }
    bool Ok() const { return ok_; }
    const char *Str() const { return sz_; }

private:
    char sz_[kPathSize];
    bool ok_;
};

/* "<szDir>/<szName>" into szPath (kPathSize bytes); false when it does not
 * fit. */
bool JoinPath(char *szPath, const char *szDir, const char *szName)
{
    return UPDTFormatCommand(szPath, kPathSize, "%s/%s", szDir, szName) == 0;
}

bool Exists(const char *szPath)
{
    return access(szPath, F_OK) == 0;
}

/* The exit status of a shell run by system(), -1 when it did not run or a
 * signal ended it. */
int ShellStatus(int r)
{
    if (r == -1 || !WIFEXITED(r))
        return -1;
    return WEXITSTATUS(r);
}

/* Runs "<szTool> <flags> '<szPath>'" through the shell; its exit status. */
int RunOnPath(const char *szFmt, const char *szPath)
{
    Word path(szPath);
    char szCmd[kMigrationSize];
    if (!path.Ok() || UPDTFormatCommand(szCmd, sizeof(szCmd), szFmt, path.Str()) != 0)
        return -1;
    return ShellStatus(system(szCmd));
}

/* The recover list lies at a fixed path in /tmp, where anyone may put
 * something in its place: it is made afresh by us after the old one is
 * removed, and appended to only while it is a regular file, never through
 * a link or into a FIFO. Mode 0644: cp -a gives the recover patch's
 * checksum file the same. */
bool RecoverListCreate()
{
    if (unlink(UPDT_RECOVER_LIST) != 0 && errno != ENOENT) {
        UPDT_LOG("failed to remove %s [%m]", UPDT_RECOVER_LIST);
        return false;
    }
    if (UPDTTempFileCreate(UPDT_RECOVER_LIST, 0644) != 0) {
        UPDT_LOG("failed to create %s [%m]", UPDT_RECOVER_LIST);
        return false;
    }
    return true;
}

FILE *RecoverListOpen()
{
    int fd = open(UPDT_RECOVER_LIST, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    FILE *fp = NULL;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        fp = fdopen(fd, "a");
    if (fp == NULL)
        close(fd);
    return fp;
}

/* Appends the lines of the patch's checksum file that hold szName, without
 * regard to letter case, to the recover list. grep takes the name as a
 * fixed string in its own argument (no shell, no pattern). Returns 0, or
 * grep's exit status (1: no line), or -1 when grep did not run to its end or
 * the list cannot be written. */
int AppendChecksumLines(const char *szName)
{
    FILE *pOut = RecoverListOpen();
    if (pOut == NULL) {
        UPDT_LOG("failed to open %s [%m]", UPDT_RECOVER_LIST);
        return -1;
    }
    FILE *pIn = QKITProcPopen("/bin/grep", "r", "-i", "-F", "-e", szName, kChecksumName, NULL);
    if (pIn == NULL) {
        fclose(pOut);
        return -1;
    }

    bool bWritten = true;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pIn)) > 0)
        bWritten = bWritten && fwrite(buf, 1, n, pOut) == n;
    int status = QKITProcPclose(pIn);
    if (fclose(pOut) != 0 || !bWritten) {
        UPDT_LOG("failed to write %s [%m]", UPDT_RECOVER_LIST);
        return -1;
    }
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

/* Steps 5 to 10 of the system-migration copy, with "/tmpRoot" mounted:
 * copies the patch files szNames[0..n) into szDest and writes their
 * checksum lines as szDest's "checksum.qiro". 0 or -1 (logged). */
int CopyRecoverPatch(char (*rgszNames)[64], int n, const char *szDest)
{
    struct statfs sfs;
    if (statfs(kRootMount, &sfs) != 0) {
        UPDT_LOG("failed to statfs %s", kRootMount);
        UPDT_LOG("not enough space for backup qiro image.");
        return -1;
    }

    /* Only an estimate: the copy is tried even when it looks too big. */
    long long llFree = (long long)sfs.f_bavail * (long long)sfs.f_bsize;
    for (int i = 0; i < n; i++) {
        struct stat st;
        if (stat(rgszNames[i], &st) != 0) {
            UPDT_LOG("can't stat file %s", rgszNames[i]);
            break;
        }
        llFree -= (long long)st.st_blocks * 512;
    }
    if (llFree < 0)
        UPDT_LOG("not enough space.");

    int status = RunOnPath("/bin/rm -rf %s", szDest);
    if (status != 0)
        UPDT_LOG("fail to clear qiro boot folder (%s). WEXITSTATUS()=%d", szDest, status);
    status = RunOnPath("/bin/mkdir -p %s", szDest);
    if (status != 0) {
        UPDT_LOG("fail to create qiro boot folder (%s). WEXITSTATUS()=%d", szDest, status);
        UPDT_LOG("fail to make qiro boot folder (%s).", szDest);
        return -1;
    }

    if (!RecoverListCreate())
        return -1;
    for (int i = 0; i < n; i++) {
        /* "--": a file name is never taken for an option of cp. */
        if (QKITProcExecl("/bin/cp", kExeclFlags, "-f", "--", rgszNames[i], szDest, NULL) != 0) {
            UPDT_LOG("fail to back up image to %s", szDest);
            UPDT_LOG("fail to backup image files. file(%s), to path(%s)", rgszNames[i], szDest);
            return -1;
        }
        status = AppendChecksumLines(rgszNames[i]);
        if (status != 0) {
            UPDT_LOG("fail to back up image to %s", szDest);
            UPDT_LOG("failed to get checksum, file(%s), Error[%d]", rgszNames[i], status);
            return -1;
        }
    }

    char szChecksum[kMigrationSize];
    if (UPDTFormatCommand(szChecksum, sizeof(szChecksum), "%s/%s", szDest, kChecksumName) != 0 ||
        QKITProcExecl("/bin/cp", kExeclFlags, "-af", UPDT_RECOVER_LIST, szChecksum, NULL) != 0) {
        UPDT_LOG("fail to back up image to %s", szDest);
        UPDT_LOG("failed to update recover patch checksum");
        return -1;
    }
    return 0;
}

/* The copy of the patch's files on the disk's system partition, from which
 * a later system migration can recover ("/tmpRoot/.qiro/patch"). 0 or -1
 * (logged); "/tmpRoot" is unmounted in every case. */
int UPDTSystemMigrationBackup(void)
{
    char rgszNames[kPatchFileSlots][64];
    char szDest[kMigrationSize];
    int n = 0;
    int ret = -1;

    snprintf(szDest, sizeof(szDest), "%s%s", kRootMount, UPDT_RECOVER_PATCH_DIR);
    if (QIROSystemPatchFileGet(".", rgszNames, (int)sizeof(rgszNames), &n) < 0) {
        UPDT_LOG("fail to get system patch file names");
    } else {
        char szDev[32];
        QIRODiskSysDevicePathGet(szDev, (int)sizeof(szDev));
        if (UPDTMountRootPartition(szDev) != 0)
            UPDT_LOG("fail to mount root partition at %s", kRootMount);
        else
            ret = CopyRecoverPatch(rgszNames, n, szDest);
    }
    if (ret == 0)
        UPDT_LOG("successfully backup image for system migration in path (%s).", szDest);
    UPDTUmount(kRootMount);
    return ret;
}

/* Whether "hda1.tgz" is decompressed onto the volume: always with -x, else
 * when the volume has room for every extracted part and 10 MB to spare. */
bool ShouldDecompress(const PatchVersionInfo *pPatch, int bForceDecompress)
{
    if (bForceDecompress)
        return true;

    long long llTotal = 0;
    if (pPatch != NULL) {
        const int64_t rgSize[] = {pPatch->extractSize, pPatch->packageExtractSize,
                                  pPatch->indexdbExtractSize, pPatch->qirohdpackImgExtractSize};
        for (int64_t size : rgSize) {
            /* Sizes beyond any volume are simply too big. */
            if (__builtin_add_overflow(llTotal, (long long)size, &llTotal)) {
                llTotal = size > 0 ? INT64_MAX : INT64_MIN;
                break;
            }
        }
    }
    if (llTotal <= 0) {
        UPDT_LOG("Bad parameters %lld", llTotal);
        return false;
    }

    struct statfs sfs;
    if (statfs(gVolumePath, &sfs) != 0) {
        UPDT_LOG("Failed to statfs %s [%m]", gVolumePath);
        return false;
    }
    unsigned long long ullFreeKB =
        ((unsigned long long)sfs.f_bavail * (unsigned long long)sfs.f_bsize) >> 10;
    unsigned long long ullNeedKB = (unsigned long long)llTotal + kSpareKB;
    if (ullFreeKB >= ullNeedKB)
        return true;
    UPDT_LOG("Require %llu KB > free space %llu KB", ullNeedKB, ullFreeKB);
    return false;
}

/* Decompresses szSrc into szDst with xz in a child, writing progress while
 * it runs. 0 once the child exited with 0; -1 (logged) when it could not be
 * started, failed, was ended by a signal or could not be waited for. */
int UPDTDecompressArchive(const char *szSrc, const char *szDst, int64_t kbExpected)
{
    UPDT_LOG("Decompress %s to %s", kArchiveName, UPDT_ARCHIVE_TAR);

    Word src(szSrc), dst(szDst);
    char szCmd[kPathSize];
    if (!src.Ok() || !dst.Ok() ||
        UPDTFormatCommand(szCmd, sizeof(szCmd), "/usr/bin/xz -cd %s > %s", src.Str(), dst.Str()) != 0)
        return -1;

    pid_t pid = QKITProcForkCloseIO();
    if (pid < 0) {
        UPDT_LOG("QKITProcFork fail[0x%04X %s:%d]", QKITErrGet(), QKITErrFileGet(),
                 QKITErrLineGet());
        return -1;
    }
    if (pid == 0) {
        /* _exit: the child must not run the parent's exit handlers or flush
         * its copies of the parent's buffers. */
        if (UPDTExecute(szCmd) != 0) {
            UPDT_LOG("UPDTExecute(%s) fail.", szCmd);
            _exit(1);
        }
        _exit(0);
    }

    long long llSize = 0;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status) == 0 ? 0 : -1;
            UPDT_LOG("decompression ended by signal %d", WTERMSIG(status));
            return -1;
        }
        if (r < 0) {
            if (errno == EINTR)
                continue;
            UPDT_LOG("failed to wait for the decompression [%m]");
            return -1;
        }

        struct stat st;
        if (stat(szDst, &st) == 0)
            llSize = st.st_size;
        else if (errno != ENOENT)
            UPDT_LOG("failed to stat %s, err=%m", szDst);
        UPDTProgressSet('C', UPDTDecompressProgress(llSize, kbExpected));
        sleep(1);
    }
}

/* Moves szSrc to szDst with mv; szCmd (kPathSize bytes) receives the
 * command line. 0 or -1. */
int MoveWithShell(const char *szSrc, const char *szDst, char *szCmd)
{
    Word src(szSrc), dst(szDst);
    szCmd[0] = '\0';
    if (!src.Ok() || !dst.Ok() ||
        UPDTFormatCommand(szCmd, kPathSize, "/bin/mv -f %s %s", src.Str(), dst.Str()) != 0)
        return -1;
    return UPDTExecute(szCmd);
}

/* The resources of UPDTWriteArchiveChecksum, released on every return. */
struct ChecksumWork {
    char *szSavedDir = NULL;
    bool bLeftDir = false;
    FILE *pCksum = NULL;
    FILE *pOut = NULL;

    ~ChecksumWork()
    {
        if (pCksum != NULL)
            QKITProcPclose(pCksum);
        if (pOut != NULL)
            fclose(pOut);
        if (bLeftDir && chdir(szSavedDir) != 0)
            UPDT_LOG("Failed to chdir back to %s [%m]", szSavedDir);
        free(szSavedDir);
    }
};

/* The directory and base name of szPath, each into kLineSize bytes, taken
 * from copies of it (dirname and basename may change their argument).
 * false when a copy cannot be made (logged) or a part does not fit. */
bool SplitPath(const char *szPath, char *szDir, char *szBase)
{
    char *szDirCopy = strdup(szPath);
    char *szBaseCopy = strdup(szPath);
    bool ok = szDirCopy != NULL && szBaseCopy != NULL;
    if (!ok)
        UPDT_LOG("Failed to strdup [%m]");
    ok = ok && UPDTFormatCommand(szDir, kLineSize, "%s", dirname(szDirCopy)) == 0 &&
         UPDTFormatCommand(szBase, kLineSize, "%s", basename(szBaseCopy)) == 0;
    free(szDirCopy);
    free(szBaseCopy);
    return ok;
}

/* Steps of UPDTWriteArchiveChecksum; false at the first failure (logged).
 * The line is made from szSource's bytes and names szArchive: the same
 * file, or the one that szSource becomes when it is moved there. */
bool WriteArchiveChecksumSteps(const char *szSource, const char *szArchive, ChecksumWork &w)
{
    w.szSavedDir = getcwd(NULL, 0);
    if (w.szSavedDir == NULL) {
        UPDT_LOG("Failed to getcwd [%m]");
        return false;
    }
    char szDir[kLineSize], szBase[kLineSize], szSourceDir[kLineSize], szSourceBase[kLineSize];
    if (!SplitPath(szArchive, szDir, szBase) || !SplitPath(szSource, szSourceDir, szSourceBase))
        return false;

    if (chdir(szSourceDir) != 0) {
        UPDT_LOG("Failed to chdir [%m]");
        return false;
    }
    w.bLeftDir = true;
    if (!QKITFileIsRegular(szSource)) {
        UPDT_LOG("%s not exists!", szSource);
        return false;
    }

    /* cksum prints "CRC SIZE NAME"; the verifier of the volume's checksum
     * file expects the archive's base name there. */
    w.pCksum = QKITProcPopen(QIRO_CKSUM_PROGRAM, "r", "-o", "3", szSourceBase, NULL);
    if (w.pCksum == NULL) {
        UPDT_LOG("cksum popen failed!");
        return false;
    }
    char szCksumLine[kLineSize] = "";
    char szRead[kLineSize];
    while (QKITProcFgets(szRead, (int)sizeof(szRead), w.pCksum) != NULL) {
        szRead[strcspn(szRead, "\n")] = '\0';
        snprintf(szCksumLine, sizeof(szCksumLine), "%s", szRead);
    }
    char szCrc[64], szBytes[64];
    if (sscanf(szCksumLine, "%63s %63s", szCrc, szBytes) != 2) {
        /* A line without the CRC would never verify. */
        UPDT_LOG("cksum printed nothing for %s", szSourceBase);
        return false;
    }

    long lPos = -1, lSum = 0, lSize = 0;
    if (QIROFileSampleGet(szSource, &lPos, &lSum, &lSize) != 0) {
        UPDT_LOG("Failed to calculate checksum of %s", szArchive);
        return false;
    }

    char szPath[kLineSize];
    if (UPDTFormatCommand(szPath, sizeof(szPath), "%s/%s", szDir, kChecksumName) != 0)
        return false;
    /* "w": the volume's checksum file holds only the archive's line. */
    w.pOut = fopen(szPath, "w");
    if (w.pOut == NULL) {
        UPDT_LOG("Failed to open file %s", szPath);
        return false;
    }
    char szLine[kLineSize];
    if (UPDTFormatCommand(szLine, sizeof(szLine), "%s %s %s %ld %ld\n", szCrc, szBytes, szBase,
                          lSize + lPos, lSum) != 0)
        return false;
    size_t cbLine = strlen(szLine);
    if (fwrite(szLine, 1, cbLine, w.pOut) != cbLine) {
        UPDT_LOG("writing unequal bytes to file");
        return false;
    }
    /* The line counts only once it is on disk: the archive may be moved
     * next, and a crash must not leave it there without its line. */
    int rFlush = fflush(w.pOut);
    int rSync = rFlush == 0 ? fsync(fileno(w.pOut)) : -1;
    int rClose = fclose(w.pOut);
    w.pOut = NULL;
    if (rFlush != 0 || rSync != 0 || rClose != 0) {
        UPDT_LOG("Failed to write %s [%m]", szPath);
        return false;
    }

    w.bLeftDir = false;
    if (chdir(w.szSavedDir) != 0) {
        UPDT_LOG("Failed to chdir back to %s [%m]", w.szSavedDir);
        return false;
    }
    UPDT_LOG("checksum of %s is written", szArchive);
    return true;
}

/* Writes "checksum.qiro" beside szArchive, holding its one line: cksum's
 * "CRC SIZE NAME" of szSource's bytes with the archive's base name, the
 * sample's pos and its sum. 0 or -1 (logged). The current directory is the
 * same afterwards. */
int UPDTWriteArchiveChecksum(const char *szSource, const char *szArchive)
{
    ChecksumWork work;
    if (WriteArchiveChecksumSteps(szSource, szArchive, work))
        return 0;
    UPDT_LOG("Failed to write checksum of %s under %s", szArchive, gVolumePath);
    return -1;
}

/* Set once this run has moved "hda1.tgz" of the patch onto the volume:
 * only that archive goes back to the patch when the run fails. */
bool gArchiveMovedHere = false;

/* Removes "QiroUpgrade.tar" and "QiroUpgrade.tar.gz" from the volume. false
 * (logged) when one stays. */
bool RemoveLeftArchives()
{
    bool ok = true;
    for (const char *szName : {UPDT_ARCHIVE_TAR, UPDT_ARCHIVE_TGZ}) {
        char szPath[kPathSize];
        if (!JoinPath(szPath, gVolumePath, szName)) {
            ok = false;
        } else if (unlink(szPath) != 0 && errno != ENOENT) {
            UPDT_LOG("unlink %s fail [%m]", szPath);
            ok = false;
        }
    }
    return ok;
}

/* Puts "hda1.tgz" of the patch on the volume with its checksum line. 0 or
 * -1 (logged). */
int PlaceSystemArchive(const PatchVersionInfo *pPatch, int bForceDecompress)
{
    char szSrc[kPathSize], szDst[kPathSize];
    if (!JoinPath(szSrc, gUpdateDir, kArchiveName))
        return -1;

    /* The patch still holds its archive, so whatever archive the volume
     * holds is left from a run that died before it was done: out of the way
     * first, or it would take the room that decides the form, and could
     * stay beside the other form without a line of its own. */
    if (!RemoveLeftArchives())
        return -1;

    if (ShouldDecompress(pPatch, bForceDecompress)) {
        /* "hda1.tgz" stays in the patch: a run cut short before the line
         * is written decompresses it again. */
        if (!JoinPath(szDst, gVolumePath, UPDT_ARCHIVE_TAR) ||
            UPDTDecompressArchive(szSrc, szDst, pPatch != NULL ? pPatch->extractSize : 0) != 0)
            return -1;
        return UPDTWriteArchiveChecksum(szDst, szDst);
    }

    UPDT_LOG("Move %s to %s", kArchiveName, UPDT_ARCHIVE_TGZ);
    if (!JoinPath(szDst, gVolumePath, UPDT_ARCHIVE_TGZ))
        return -1;
    /* A move keeps the bytes, so the line is written first: once the
     * archive has left the patch, a later run places nothing and the line
     * must already be there. */
    if (UPDTWriteArchiveChecksum(szSrc, szDst) != 0)
        return -1;
    char szCmd[kPathSize];
    int r = MoveWithShell(szSrc, szDst, szCmd);
    /* mv may have moved it and still failed (attributes on another file
     * system): whatever has left the patch is this run's to give back. */
    if (!Exists(szSrc))
        gArchiveMovedHere = true;
    if (r != 0) {
        UPDT_LOG("UPDTExecute(%s) fail.", szCmd);
        return -1;
    }
    return 0;
}

/* Moves the patch's package archives to the volume; failures only log. */
void MovePackageArchives(void)
{
    static const struct {
        const char *szSource;
        const char *szTarget;
    } rgMoves[] = {
        {"packages", UPDT_PACKAGES},
        {"indexdb.txz", UPDT_INDEXDB},
        {"qirohdpack_img.txz", UPDT_QIROHDPACK_IMG},
    };

    for (const auto &move : rgMoves) {
        char szSrc[kPathSize], szDst[kPathSize];
        if (!JoinPath(szSrc, gUpdateDir, move.szSource) ||
            !JoinPath(szDst, gVolumePath, move.szTarget) || !Exists(szSrc))
            continue;
        /* mv would put a directory inside one that an earlier run left. */
        if (Exists(szDst) && QKITProcExec("/bin/rm", "-rf", szDst, NULL, NULL) != 0)
            UPDT_LOG("remove %s fail [%m]", szDst);
        char szCmd[kPathSize];
        if (MoveWithShell(szSrc, szDst, szCmd) != 0)
            UPDT_LOG("mv %s to %s/%s fail.", move.szSource, gVolumePath, move.szTarget);
    }
}

/* Gives the system archive that this run moved back to the patch
 * directory when it has no "hda1.tgz" any more. true when the volume's
 * copy may be deleted: it is not this run's, or the patch has its own. */
bool ReturnMovedArchive(const char *szPlaced)
{
    if (!gArchiveMovedHere)
        return true;
    char szPatchCopy[kPathSize];
    if (gUpdateDir[0] == '\0' || !JoinPath(szPatchCopy, gUpdateDir, kArchiveName)) {
        UPDT_LOG("no patch directory to return %s to; it stays", szPlaced);
        return false;
    }
    if (Exists(szPatchCopy))
        return true;
    if (QKITProcExec("/bin/mv", "-f", szPlaced, szPatchCopy, NULL) != 0)
        UPDT_LOG("failed to move %s back to %s; it stays", szPlaced, szPatchCopy);
    else
        gArchiveMovedHere = false;
    return false;
}

} // namespace

int UPDTDecompressProgress(int64_t cbWritten, int64_t kbExpected)
{
    if (kbExpected <= 0)
        return 0;
    int64_t q = (cbWritten / 1024) * 100 / kbExpected;
    return (int)((double)(int32_t)q * 0.7);
}

int UPDTMoveUpgradeFiles(const PatchVersionInfo *pPatch, int bForceDecompress)
{
    if (!QKITConfIsUsbvarn() && UPDTSystemMigrationBackup() != 0 && QKITConfSupportDualHead()) {
        UPDT_LOG("Failed to backup image");
        return 61;
    }

    char szArchive[kPathSize];
    if (JoinPath(szArchive, gUpdateDir, kArchiveName) && Exists(szArchive) &&
        PlaceSystemArchive(pPatch, bForceDecompress) != 0) {
        UPDTRemoveUpgradeFiles();
        UPDT_LOG("Fail to move/extract hda1 and packages!!");
        return 26;
    }

    UPDTProgressSet('C', 70);
    MovePackageArchives();
    return 0;
}

void UPDTRemoveUpgradeFiles(void)
{
    static const char *const rgszPlaced[] = {UPDT_ARCHIVE_TAR, UPDT_ARCHIVE_TGZ, UPDT_PACKAGES,
                                             UPDT_INDEXDB, UPDT_QIROHDPACK_IMG};

    for (const char *szName : rgszPlaced) {
        char szPath[kPathSize];
        if (!JoinPath(szPath, gVolumePath, szName) || !Exists(szPath))
            continue;
        if (strcmp(szName, UPDT_PACKAGES) == 0) {
            if (QKITProcExec("/bin/rm", "-rf", szPath, NULL, NULL) != 0)
                UPDT_LOG("remove %s fail [%m]", szPath);
            continue;
        }
        if (strcmp(szName, UPDT_ARCHIVE_TGZ) == 0 && !ReturnMovedArchive(szPath))
            continue;
        if (unlink(szPath) != 0)
            UPDT_LOG("unlink %s fail [%m]", szPath);
    }
}
