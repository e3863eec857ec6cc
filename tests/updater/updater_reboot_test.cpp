// The takeover of the reboot command: replacement and restore of the power
// commands, the wait for kolvd, and the power-on programmed into the BIOS
// (served by the device model).
#include "updater_reboot.h"

#include "qirosystem.h"

#include "device_model.h"
#include "log_capture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <thread>

using namespace qirotest;

namespace {

const int kErr = LOG_USER | LOG_ERR;
const uint32_t kScheduleRequest = 0xC1344B13;
const uint32_t kClockRequest = 0xC0074B05;
const char kUpdaterProgram[] = "#!/bin/sh\necho the updater\n";

std::string LinkTarget(const std::string &path)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

// The appliance's normal state: halt and poweroff link to reboot; the
// updater program lies in the patch directory, the current directory.
class RebootCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        original_ = ReadFile("/sbin/reboot");
        ASSERT_FALSE(original_.empty());
        ASSERT_TRUE(LinkHaltAndPoweroff());
        ASSERT_TRUE(WriteFile("/tmp/patch/updater", kUpdaterProgram, 0755));
        ASSERT_EQ(0, chdir("/tmp/patch"));
    }
    void TearDown() override
    {
        ASSERT_EQ(0, chdir("/"));
        RemoveTree("/tmp/patch");
        MakeDirs("/initrd");  // back on the running system
    }
    static bool LinkHaltAndPoweroff()
    {
        for (const char *link : {"/sbin/halt", "/sbin/poweroff"}) {
            unlink(link);
            if (symlink("/sbin/reboot", link) != 0)
                return false;
        }
        return true;
    }
    // Puts the normal state back by hand after a restore that stopped.
    void ResetNormalState()
    {
        if (FileExists("/sbin/reboot.bak")) {
            unlink("/sbin/reboot");
            ASSERT_EQ(0, rename("/sbin/reboot.bak", "/sbin/reboot"));
        }
        ASSERT_TRUE(LinkHaltAndPoweroff());
    }
    void ExpectNormalState()
    {
        EXPECT_EQ(original_, ReadFile("/sbin/reboot"));
        EXPECT_FALSE(FileExists("/sbin/reboot.bak"));
        EXPECT_EQ("/sbin/reboot", LinkTarget("/sbin/halt"));
        EXPECT_EQ("/sbin/reboot", LinkTarget("/sbin/poweroff"));
    }

    std::string original_;
};

TEST_F(RebootCommands, ReplaceAndRestoreOnTheRunningSystem)
{
    ASSERT_EQ(0, UPDTReplaceReboot());
    EXPECT_EQ(kUpdaterProgram, ReadFile("/sbin/reboot"));
    EXPECT_EQ(original_, ReadFile("/sbin/reboot.bak"));
    for (const char *cmd : {"/sbin/halt", "/sbin/poweroff"}) {
        EXPECT_EQ("", LinkTarget(cmd)) << cmd << " is a copy, not a link";
        EXPECT_EQ(original_, ReadFile(cmd));
    }
    // The copies go on working while reboot is the updater.
    EXPECT_EQ(0, RunExitCode({"/sbin/poweroff"}));
    EXPECT_EQ("poweroff \n", PowerCalls());

    ASSERT_EQ(0, UPDTRestoreReboot());
    ExpectNormalState();
}

TEST_F(RebootCommands, InTheRamdiskOnlyRebootChanges)
{
    ASSERT_EQ(0, rmdir("/initrd"));
    ASSERT_EQ(0, UPDTReplaceReboot());
    EXPECT_EQ(kUpdaterProgram, ReadFile("/sbin/reboot"));
    EXPECT_EQ(original_, ReadFile("/sbin/reboot.bak"));
    EXPECT_EQ("/sbin/reboot", LinkTarget("/sbin/halt"));
    EXPECT_EQ("/sbin/reboot", LinkTarget("/sbin/poweroff"));

    ASSERT_EQ(0, UPDTRestoreReboot());
    ExpectNormalState();
}

TEST_F(RebootCommands, SecondReplacementKeepsTheSavedProgram)
{
    ASSERT_EQ(0, UPDTReplaceReboot());
    LogCapture log;
    EXPECT_EQ(-1, UPDTReplaceReboot());
    EXPECT_TRUE(log.Contains("backup file /sbin/reboot.bak already exists.", kErr)) << log.Dump();
    EXPECT_EQ(original_, ReadFile("/sbin/reboot.bak"));
    EXPECT_EQ(kUpdaterProgram, ReadFile("/sbin/reboot"));
    ASSERT_EQ(0, UPDTRestoreReboot());
    ExpectNormalState();
}

TEST_F(RebootCommands, RestoreWithoutBackupChangesNothing)
{
    LogCapture log;
    EXPECT_EQ(-1, UPDTRestoreReboot());
    EXPECT_TRUE(log.Contains("updater_reboot.cpp:", kErr));
    EXPECT_TRUE(log.Contains(" backup file does not exist.", kErr)) << log.Dump();
    ExpectNormalState();
}

TEST_F(RebootCommands, FailedCopyReturnsItsExitStatus)
{
    ASSERT_EQ(0, unlink("/tmp/patch/updater"));
    LogCapture log;
    EXPECT_EQ(1, UPDTReplaceReboot());  // cp's exit status
    EXPECT_TRUE(log.Contains("failed to create new reboot.", kErr)) << log.Dump();
    // Nothing is undone: the saved program waits for the restore.
    EXPECT_EQ(original_, ReadFile("/sbin/reboot.bak"));
    EXPECT_FALSE(FileExists("/sbin/reboot"));
}

// A replacement that stopped after it had saved the program leaves no
// "/sbin/reboot": the restore still brings the saved program back.
TEST_F(RebootCommands, RestoreAfterAFailedReplacement)
{
    ASSERT_EQ(0, unlink("/tmp/patch/updater"));
    ASSERT_EQ(1, UPDTReplaceReboot());
    ASSERT_FALSE(FileExists("/sbin/reboot"));
    EXPECT_EQ(0, UPDTRestoreReboot());
    ExpectNormalState();
}

// Runs the machine's tool, except when its last argument is the given path:
// then it exits with kToolFailure. The machine's tool is back once the
// object goes.
const int kToolFailure = 3;
class ToolFailingFor {
public:
    ToolFailingFor(const std::string &tool, const std::string &path)
        : path_("/bin/" + tool), real_("/tmp/" + tool + ".real")
    {
        std::string machines = ReadFile(path_);
        ok_ = !machines.empty() && WriteFile(real_, machines, 0755) &&
              InstallTool(path_, "#!/bin/sh\nfor last; do :; done\n[ \"$last\" = '" + path + "' ] && exit " +
                                     std::to_string(kToolFailure) + "\nexec " + real_ + " \"$@\"\n");
    }
    ~ToolFailingFor()
    {
        WriteFile(path_, ReadFile(real_), 0755);
        unlink(real_.c_str());
    }
    bool Ok() const { return ok_; }

private:
    std::string path_, real_;
    bool ok_ = false;
};

// A directory in the way of a removal makes the removal fail.
bool DirectoryInTheWay(const char *path)
{
    return unlink(path) == 0 && mkdir(path, 0755) == 0;
}

// The call logged the failure of one step and no other: it went no further.
void ExpectStoppedAt(LogCapture &log, const char *message)
{
    EXPECT_TRUE(log.Contains(message, kErr)) << log.Dump();
    EXPECT_EQ(1u, log.Find("updater_reboot.cpp:").size()) << log.Dump();
}

// Each step of the replacement can fail: the call stops there, undoes
// nothing and keeps the saved program. With the fault gone, the restore
// puts the normal state back from whatever the replacement left.
TEST_F(RebootCommands, ReplacementStopsAtTheFailingStep)
{
    struct Case {
        const char *dir;   // made a directory before the call
        const char *cpTo;  // the copy to this path fails
        int result;
        const char *message;
    } cases[] = {
        {"/sbin/poweroff", nullptr, -1, "failed to remove original poweroff."},
        {"/sbin/halt", nullptr, -1, "failed to remove original halt."},
        {nullptr, "/sbin/poweroff", kToolFailure, "failed to create new poweroff."},
        {nullptr, "/sbin/halt", kToolFailure, "failed to create new halt."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        if (c.dir != nullptr) {
            ASSERT_TRUE(DirectoryInTheWay(c.dir));
        }
        {
            std::unique_ptr<ToolFailingFor> cp(c.cpTo ? new ToolFailingFor("cp", c.cpTo) : nullptr);
            ASSERT_TRUE(!cp || cp->Ok());
            LogCapture log;
            EXPECT_EQ(c.result, UPDTReplaceReboot());
            ExpectStoppedAt(log, c.message);
            EXPECT_EQ(original_, ReadFile("/sbin/reboot.bak"));
            EXPECT_FALSE(FileExists("/sbin/reboot"));
        }
        if (c.dir != nullptr) {
            ASSERT_EQ(0, rmdir(c.dir));
        }
        EXPECT_EQ(0, UPDTRestoreReboot());
        ExpectNormalState();
    }
}

// Each step of the restore can fail: the call stops there and undoes
// nothing.
TEST_F(RebootCommands, RestoreStopsAtTheFailingStep)
{
    struct Case {
        const char *dir;   // made a directory after the replacement
        bool busyBackup;   // the backup is a mount point: it cannot be renamed
        const char *lnTo;  // the link to this path fails
        int result;
        const char *message;
        bool rebootBack;   // the saved program is back at "/sbin/reboot"
    } cases[] = {
        {"/sbin/reboot", false, nullptr, -1, "failed to remove replaced reboot.", false},
        {nullptr, true, nullptr, -1, "failed to restore reboot binary.", false},
        {"/sbin/poweroff", false, nullptr, -1, "failed to remove replaced poweroff.", true},
        {"/sbin/halt", false, nullptr, -1, "failed to remove replaced halt.", true},
        {nullptr, false, "/sbin/poweroff", kToolFailure, "failed to restore poweroff.", true},
        {nullptr, false, "/sbin/halt", kToolFailure, "failed to restore halt.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_EQ(0, UPDTReplaceReboot());
        if (c.dir != nullptr) {
            ASSERT_TRUE(DirectoryInTheWay(c.dir));
        }
        if (c.busyBackup) {
            ASSERT_TRUE(MountFs("/sbin/reboot.bak", "/sbin/reboot.bak", "", MS_BIND));
        }
        {
            std::unique_ptr<ToolFailingFor> ln(c.lnTo ? new ToolFailingFor("ln", c.lnTo) : nullptr);
            ASSERT_TRUE(!ln || ln->Ok());
            LogCapture log;
            EXPECT_EQ(c.result, UPDTRestoreReboot());
            ExpectStoppedAt(log, c.message);
            EXPECT_EQ(c.rebootBack, ReadFile("/sbin/reboot") == original_);
            EXPECT_EQ(!c.rebootBack, ReadFile("/sbin/reboot.bak") == original_);
        }
        if (c.busyBackup) {
            ASSERT_TRUE(Unmount("/sbin/reboot.bak"));
        }
        if (c.dir != nullptr) {
            ASSERT_EQ(0, rmdir(c.dir));
        }
        ResetNormalState();
        ExpectNormalState();
    }
}

// The ramdisk keeps its own halt and poweroff, whatever they are: the
// restore there touches only "/sbin/reboot".
TEST_F(RebootCommands, RamdiskRestoreTouchesOnlyReboot)
{
    const char kOwn[] = "#!/bin/sh\necho the ramdisk's own\n";
    ASSERT_EQ(0, rmdir("/initrd"));
    ASSERT_EQ(0, UPDTReplaceReboot());
    for (const char *cmd : {"/sbin/halt", "/sbin/poweroff"}) {
        ASSERT_EQ(0, unlink(cmd));
        ASSERT_TRUE(WriteFile(cmd, kOwn, 0755));
    }
    ASSERT_EQ(0, UPDTRestoreReboot());
    EXPECT_EQ(original_, ReadFile("/sbin/reboot"));
    EXPECT_FALSE(FileExists("/sbin/reboot.bak"));
    for (const char *cmd : {"/sbin/halt", "/sbin/poweroff"}) {
        EXPECT_EQ("", LinkTarget(cmd)) << cmd;
        EXPECT_EQ(kOwn, ReadFile(cmd)) << cmd;
    }
}

// The BIOS device with its clock and schedule requests.
class Bios {
public:
    Bios()
    {
        model_.AddNode("/dev/qirobios");
        model_.SetAnswer("/dev/qirobios", [this](uint32_t code, const std::string &, std::string *pOut) {
            if (code == kClockRequest) {
                if (clockResult < 0)
                    return clockResult;
                pOut->replace(0, 3, std::string{(char)clock[0], (char)clock[1], (char)clock[2]});
                return 0;
            }
            return code == kScheduleRequest ? scheduleResult : 0;
        });
    }
    // The power-on times programmed so far.
    std::vector<AUTO_POWER_ON> Schedules()
    {
        return model_.Records<AUTO_POWER_ON>("/dev/qirobios", kScheduleRequest);
    }

    uint8_t clock[3] = {0, 0, 0};  // seconds, minutes, hours
    int clockResult = 0;
    int scheduleResult = 0;

private:
    DeviceModel model_;
};

void SetTimeZone(const std::string &tz)
{
    setenv("TZ", tz.c_str(), 1);
    tzset();
}

void ExpectPowerOnAt(Bios &bios, int hour, int minute)
{
    ASSERT_EQ(1u, bios.Schedules().size());
    AUTO_POWER_ON s = bios.Schedules()[0];
    EXPECT_EQ(1, s.count);
    EXPECT_EQ(1, s.enabled);
    EXPECT_EQ(hour, s.entries[0].hour);
    EXPECT_EQ(minute, s.entries[0].minute);
    EXPECT_EQ(0x7F, s.entries[0].weekdayMask);
}

TEST(NextPowerOn, RamdiskTakesTheTimeFromTheBiosClock)
{
    ASSERT_EQ(0, rmdir("/initrd"));
    SetTimeZone("UTC0");
    struct Case {
        uint8_t clock[3];  // seconds, minutes, hours
        int hour, minute;
    } cases[] = {
        {{10, 59, 10}, 11, 0},
        {{45, 59, 10}, 11, 1},
        {{29, 20, 7}, 7, 21},
        {{30, 20, 7}, 7, 22},
        {{30, 59, 23}, 0, 1},
    };
    for (const Case &c : cases) {
        Bios bios;
        memcpy(bios.clock, c.clock, 3);
        ASSERT_EQ(0, UPDTScheduleNextPowerOn());
        ExpectPowerOnAt(bios, c.hour, c.minute);
    }
    // The controller gets UTC: in UTC+8 the 11:00 of the clock is 03:00.
    SetTimeZone("QRO-8");
    Bios bios;
    memcpy(bios.clock, cases[0].clock, 3);
    ASSERT_EQ(0, UPDTScheduleNextPowerOn());
    ExpectPowerOnAt(bios, 3, 0);
}

TEST(NextPowerOn, RunningSystemTakesTheLocalTime)
{
    // A zone in which it is now 23:58 local time; the seconds run as they do.
    for (int attempt = 0; attempt < 5; attempt++) {
        time_t before = time(nullptr);
        struct tm utc;
        gmtime_r(&before, &utc);
        int east = ((23 * 60 + 58 - (utc.tm_hour * 60 + utc.tm_min)) % 1440 + 1440) % 1440;
        if (east > 720)
            east -= 1440;
        char tz[32];
        snprintf(tz, sizeof(tz), "QRO%c%d:%02d", east > 0 ? '-' : '+', abs(east) / 60, abs(east) % 60);
        SetTimeZone(tz);

        Bios bios;
        ASSERT_EQ(0, UPDTScheduleNextPowerOn());
        if (time(nullptr) != before)
            continue;  // the second changed under the call: try again
        // 23:58 and two minutes, one more past half a minute: next day's 00:00 or 00:01.
        int local = utc.tm_sec > 29 ? 1 : 0;
        int inUtc = ((local - east) % 1440 + 1440) % 1440;
        ExpectPowerOnAt(bios, inUtc / 60, inUtc % 60);
        return;
    }
    FAIL() << "the clock kept moving under the call";
}

TEST(NextPowerOn, FailuresAreReported)
{
    struct Case {
        bool ramdisk;
        bool bios;
        int clockResult;
        int scheduleResult;
        const char *message;
    } cases[] = {
        {true, false, 0, 0, "Failed to get device."},
        {true, true, -EIO, 0, "Failed to get current time."},
        {false, true, 0, -EIO, "Failed to set next power-on. please do it manually."},
        {false, false, 0, 0, "Failed to set next power-on. please do it manually."},
    };
    for (const Case &c : cases) {
        if (c.ramdisk)
            rmdir("/initrd");
        else
            MakeDirs("/initrd");
        std::unique_ptr<Bios> bios(c.bios ? new Bios : nullptr);
        if (bios) {
            bios->clockResult = c.clockResult;
            bios->scheduleResult = c.scheduleResult;
        }
        LogCapture log;
        EXPECT_EQ(-1, UPDTScheduleNextPowerOn()) << c.message;
        EXPECT_TRUE(log.Contains(c.message, kErr)) << log.Dump();
    }
}

// kolvd: a real process of the test with its pid file.
class Kolvd {
public:
    explicit Kolvd(const char *szSeconds)
    {
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sleep", "sleep", szSeconds, (char *)nullptr);
            _exit(127);
        }
        WriteFile("/var/run/kolvd.pid", std::to_string(pid_) + "\n");
        reaper_ = std::thread([this] {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        });
    }
    ~Kolvd()
    {
        kill(pid_, SIGKILL);
        Status();
    }
    // Waits for the process to end and returns its wait status.
    int Status()
    {
        if (reaper_.joinable())
            reaper_.join();
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    std::thread reaper_;
};

TEST(NextPowerOn, NoKolvdNoWait)
{
    Bios bios;
    LogCapture log;
    for (const char *pidFile : {"", "0\n", "not a pid\n"}) {
        if (*pidFile != '\0')
            WriteFile("/var/run/kolvd.pid", pidFile);
        ASSERT_EQ(0, UPDTScheduleNextPowerOn());
    }
    EXPECT_FALSE(log.Contains("kolvd")) << log.Dump();
    EXPECT_FALSE(log.Contains("Kolvd"));
    EXPECT_EQ(3u, bios.Schedules().size());
}

TEST(NextPowerOn, WaitsForKolvdToEnd)
{
    Bios bios;
    Kolvd kolvd("2.5");  // ends during the third second of the wait
    LogCapture log;
    ASSERT_EQ(0, UPDTScheduleNextPowerOn());
    for (int left : {5, 4, 3})
        EXPECT_TRUE(log.Contains("Waiting for kolvd terminatation --- " + std::to_string(left), kErr))
            << log.Dump();
    EXPECT_FALSE(log.Contains("Waiting for kolvd terminatation --- 2"));
    EXPECT_FALSE(log.Contains("SIGKILL"));
    EXPECT_TRUE(WIFEXITED(kolvd.Status()));
    EXPECT_EQ(1u, bios.Schedules().size());
}

TEST(NextPowerOn, KillsKolvdThatDoesNotEnd)
{
    Bios bios;
    Kolvd kolvd("600");
    LogCapture log;
    ASSERT_EQ(0, UPDTScheduleNextPowerOn());
    EXPECT_EQ(5u, log.Find("Waiting for kolvd terminatation --- ").size()) << log.Dump();
    EXPECT_TRUE(log.Contains("Send SIGKILL to Kolvd", kErr));
    int status = kolvd.Status();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGKILL, WTERMSIG(status));
    EXPECT_EQ(1u, bios.Schedules().size());
}

TEST(RebootEntry, OnlyTheNameRebootIsHandled)
{
    Bios bios;
    struct Case {
        const char *argv0;
        int result;
    } cases[] = {
        {"updater", 1}, {"/tmp/patch/updater", 1}, {"/sbin/rebooted", 1}, {"/sbin/Reboot", 1},
        {"reboot/x", 1}, {"/sbin/halt", 1},      {"", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, UPDTRebootEntry(c.argv0)) << c.argv0;
    EXPECT_TRUE(bios.Schedules().empty());
    EXPECT_EQ("", PowerCalls());

    LogCapture log;
    EXPECT_EQ(-1, UPDTRebootEntry(nullptr));
    EXPECT_TRUE(log.Contains("Invalid parameter.", kErr));
}

TEST(RebootEntry, RebootBecomesPowerOffWithAPowerOn)
{
    Bios bios;
    for (const char *argv0 : {"/sbin/reboot", "reboot"})
        EXPECT_EQ(0, UPDTRebootEntry(argv0)) << argv0;
    EXPECT_EQ(2u, bios.Schedules().size());
    EXPECT_EQ("poweroff \npoweroff \n", PowerCalls());
}

TEST(RebootEntry, NoPowerOffWithoutAPowerOn)
{
    Bios bios;
    bios.scheduleResult = -EIO;
    EXPECT_EQ(0, UPDTRebootEntry("/sbin/reboot"));
    EXPECT_EQ("", PowerCalls());
}

} // namespace
