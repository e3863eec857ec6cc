#include "updater_reboot.h"

#include "qirosystem.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

namespace {

const char kReboot[] = "/sbin/reboot";
const char kHalt[] = "/sbin/halt";
const char kPoweroff[] = "/sbin/poweroff";
const char kKolvdPidFile[] = "/var/run/kolvd.pid";
const unsigned long kBiosClockRequest = 0xC0074B05; /* _IOWR('K', 5, 7) */

// "/initrd" exists on the running system, not in the installer's ramdisk.
bool OnRunningSystem()
{
    return access("/initrd", F_OK) == 0;
}

bool Exists(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0;
}

// A file that is not there is as good as removed: a replacement that
// stopped part-way has already moved or removed it.
bool RemoveIfPresent(const char *szPath)
{
    return unlink(szPath) == 0 || errno == ENOENT;
}

void BackupPath(char *szBak, size_t cbBak)
{
    snprintf(szBak, cbBak, "%s.bak", kReboot);
}

// Runs the shell command built from fmt; returns its exit status (255 when
// the shell cannot be started). The paths put in are this file's own.
__attribute__((format(printf, 1, 2))) int RunCommand(const char *fmt, ...)
{
    char szCmd[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(szCmd, sizeof(szCmd), fmt, ap);
    va_end(ap);
    return (system(szCmd) >> 8) & 0xFF;
}

// kolvd writes to the BIOS too; it must be gone before the power-on is set.
void WaitForKolvd()
{
    int pid = QKITProcPidFileRead(kKolvdPidFile);
    if (pid <= 0)
        return;
    for (int left = 5; left >= 1; left--) {
        if (QKITProcAlive(pid) == 0)
            return;
        syslog(LOG_ERR, "%s:%d Waiting for kolvd terminatation --- %d", __FILE__, __LINE__, left);
        sleep(1);
    }
    syslog(LOG_ERR, "%s:%d Send SIGKILL to Kolvd", __FILE__, __LINE__);
    kill(pid, SIGKILL);
    sleep(3);
}

} // namespace

int UPDTScheduleNextPowerOn(void)
{
    WaitForKolvd();

    int second, minute, hour;
    if (OnRunningSystem()) {
        tzset();
        time_t now = time(NULL);
        struct tm tmNow;
        memset(&tmNow, 0, sizeof(tmNow));
        localtime_r(&now, &tmNow);
        second = tmNow.tm_sec;
        minute = tmNow.tm_min + 2;
        hour = tmNow.tm_hour;
    } else {
        int fd = QIROBiosOpen();
        if (fd < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get device.", __FILE__, __LINE__);
            return -1;
        }
        uint8_t clock[7] = {0};  // seconds, minutes, hours, then unused
        if (ioctl(fd, kBiosClockRequest, clock) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get current time.", __FILE__, __LINE__);
            close(fd);
            return -1;
        }
        close(fd);
        second = clock[0];
        minute = clock[1] + 1;
        hour = clock[2];
    }
    if (second > 29)
        minute++;
    if (minute > 59) {
        minute -= 60;
        hour++;
        if (hour > 23)
            hour -= 24;
    }

    AUTO_POWER_ON schedule;
    memset(&schedule, 0, sizeof(schedule));
    schedule.count = 1;
    schedule.enabled = 1;
    schedule.entries[0].minute = (uint8_t)minute;
    schedule.entries[0].hour = (uint8_t)hour;
    schedule.entries[0].weekdayMask = 0x7F;
    if (QIROExternalAutoPowerOnHwSet(&schedule) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set next power-on. please do it manually.", __FILE__,
               __LINE__);
        return -1;
    }
    return 0;
}

int UPDTReplaceReboot(void)
{
    char szBak[4096];
    BackupPath(szBak, sizeof(szBak));
    // The backup holds the system's own program: never overwrite it.
    if (Exists(szBak)) {
        syslog(LOG_ERR, "%s:%d backup file %s already exists.", __FILE__, __LINE__, szBak);
        return -1;
    }
    if (rename(kReboot, szBak) != 0) {
        syslog(LOG_ERR, "%s:%d failed to backup reboot binary.", __FILE__, __LINE__);
        return -1;
    }
    if (OnRunningSystem()) {
        // halt and poweroff link to reboot: make them copies of the saved
        // program so that they go on working without the link.
        if (unlink(kPoweroff) != 0) {
            syslog(LOG_ERR, "%s:%d failed to remove original poweroff.", __FILE__, __LINE__);
            return -1;
        }
        if (unlink(kHalt) != 0) {
            syslog(LOG_ERR, "%s:%d failed to remove original halt.", __FILE__, __LINE__);
            return -1;
        }
        int status = RunCommand("/bin/cp -af %s.bak %s", kReboot, kPoweroff);
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d failed to create new poweroff.", __FILE__, __LINE__);
            return status;
        }
        status = RunCommand("/bin/cp -af %s.bak %s", kReboot, kHalt);
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d failed to create new halt.", __FILE__, __LINE__);
            return status;
        }
    }
    int status = RunCommand("/bin/cp -af updater %s", kReboot);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d failed to create new reboot.", __FILE__, __LINE__);
        return status;
    }
    return 0;
}

int UPDTRestoreReboot(void)
{
    char szBak[4096];
    BackupPath(szBak, sizeof(szBak));
    if (!Exists(szBak)) {
        syslog(LOG_ERR, "%s:%d backup file does not exist.", __FILE__, __LINE__);
        return -1;
    }
    if (!RemoveIfPresent(kReboot)) {
        syslog(LOG_ERR, "%s:%d failed to remove replaced reboot.", __FILE__, __LINE__);
        return -1;
    }
    if (rename(szBak, kReboot) != 0) {
        syslog(LOG_ERR, "%s:%d failed to restore reboot binary.", __FILE__, __LINE__);
        return -1;
    }
    if (!OnRunningSystem())
        return 0;
    if (!RemoveIfPresent(kPoweroff)) {
        syslog(LOG_ERR, "%s:%d failed to remove replaced poweroff.", __FILE__, __LINE__);
        return -1;
    }
    if (!RemoveIfPresent(kHalt)) {
        syslog(LOG_ERR, "%s:%d failed to remove replaced halt.", __FILE__, __LINE__);
        return -1;
    }
    int status = RunCommand("/bin/ln -s %s %s", kReboot, kPoweroff);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d failed to restore poweroff.", __FILE__, __LINE__);
        return status;
    }
    status = RunCommand("/bin/ln -s %s %s", kReboot, kHalt);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d failed to restore halt.", __FILE__, __LINE__);
        return status;
    }
    return 0;
}

int UPDTRebootEntry(const char *szArgv0)
{
    if (szArgv0 == NULL) {
        syslog(LOG_ERR, "%s:%d Invalid parameter.", __FILE__, __LINE__);
        return -1;
    }
    const char *szName = strrchr(szArgv0, '/');
    szName = szName != NULL ? szName + 1 : szArgv0;
    if (strcmp(szName, "reboot") != 0)
        return 1;
    // Without a programmed power-on the box would stay off: then keep it on.
    if (UPDTScheduleNextPowerOn() == 0) {
        int status = system("/sbin/poweroff");
        (void)status;  // nothing is left to do when it fails
    }
    return 0;
}
