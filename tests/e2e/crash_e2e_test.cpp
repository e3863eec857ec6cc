// Runs of the real program killed with SIGKILL at one step, then run again
// as a user retrying after a power cut would. A stand-in bound over the tool
// that the step runs kills the updater just before or just after running
// the real tool (or the test kills it while it is stopped in a write of its
// own); the mounts of the dead run are then dropped, as a restart
// would drop them. What the user sees afterwards must be the old images or
// the new ones, never a mix, and never a success without the line that
// verifies the placed archive.
#include "updater_e2e.h"

#include "checksum_file.h"
#include "log_capture.h"
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

using e2e::Exists;
using e2e::RunUpdater;
using e2e::kPatch;
using e2e::kVolume;
using e2e::kBackup;
using qirotest::ReadFile;

namespace {

enum When { kBefore, kAfter };

// The script of a stand-in for tool: when its arguments, joined by blanks,
// contain pattern, it kills its ancestors named "updater" (the program, and
// its forked child when the tool runs there) with SIGKILL before or after
// running the real tool.
std::string KillerScript(const std::string &tool, const std::string &pattern, When when)
{
    std::string real = "\"" + e2e::BoundTool::RealPath(tool) + "\" \"$@\"\n";
    return "#!/bin/sh\n"
           "case \" $* \" in\n"
           "*'" + pattern + "'*)\n" +
           (when == kAfter ? real : std::string()) +
           "  p=$$\n"
           "  while [ \"$p\" -gt 1 ]; do\n"
           "    read -r _ comm _ pp _ < /proc/$p/stat\n"
           "    [ \"$comm\" = '(updater)' ] && kill -KILL \"$p\"\n"
           "    p=$pp\n"
           "  done\n"
           "  exit 1;;\n"
           "esac\n"
           "exec " + real;
}

// What a restart does to a run that died: its mounts are gone.
void DropMountsOfTheDeadRun()
{
    for (const char *dir : {"/tmp/bootmnt", "/tmpRoot"}) {
        while (ReadFile("/proc/mounts").find(std::string(" ") + dir + " ") != std::string::npos) {
            if (umount2(dir, MNT_DETACH) != 0)
                break;
        }
    }
}


// Runs the updater with a stand-in over tool that kills it at pattern, then
// drops the dead run's mounts, as a restart would.
testing::AssertionResult RunKilled(const std::string &tool, const std::string &pattern, When when)
{
    int exitCode;
    {
        e2e::BoundTool killer(tool, KillerScript(tool, pattern, when));
        if (!killer.Ok())
            return testing::AssertionFailure() << "no stand-in over " << tool;
        exitCode = RunUpdater({}).exitCode;
    }
    DropMountsOfTheDeadRun();
    if (exitCode != -1000)
        return testing::AssertionFailure() << "the run was not killed (exit " << exitCode << ")";
    return testing::AssertionSuccess();
}

// A patch whose archive xz cannot read: its archive step fails after its
// flash step.
qirotest::PatchLayout BrokenArchiveLayout()
{
    qirotest::PatchLayout layout;
    layout.cbArchive = 0;
    layout.extractKB = 300;
    layout.extraFiles["hda1.tgz"] = "not an xz stream";
    return layout;
}

// Where the first run dies, and what it dies in.
struct KillPoint {
    const char *name;
    const char *tool;
    const char *pattern;
    When when;
};

void PrintTo(const KillPoint &k, std::ostream *os)
{
    *os << k.name;
}

class KilledFlash : public testing::TestWithParam<KillPoint> {};

// The first run dies somewhere in the flash step; the retry fails in the
// archive step and rolls back. The partition must then hold the images from
// before the first run, whatever that run had written.
TEST_P(KilledFlash, ALaterRollbackPutsBackTheImagesFromBeforeTheKilledRun)
{
    const KillPoint &k = GetParam();
    qirotest::LogCapture log;
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(qirotest::SeedBootPartition());
    const std::map<std::string, std::string> before = e2e::BootBrief();
    ASSERT_TRUE(e2e::BuildPatch(BrokenArchiveLayout()));

    ASSERT_TRUE(RunKilled(k.tool, k.pattern, k.when)) << log.Dump();

    EXPECT_EQ(26, RunUpdater({}).exitCode) << log.Dump();

    EXPECT_EQ(before, e2e::BootBrief());
    EXPECT_FALSE(Exists(kBackup)) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, KilledFlash,
    testing::Values(
        KillPoint{"BackupCutShort", "/bin/cp", "/tmp/bootmnt/rd.gz /volume1", kAfter},
        KillPoint{"InstallNotBegun", "/bin/cp", "-f zImage /tmp/bootmnt", kBefore},
        KillPoint{"InstallHalfWay", "/bin/cp", "-f rd.gz /tmp/bootmnt", kAfter},
        KillPoint{"ChecksumFileWritten", "/bin/cp", "checksum.qiro.tmp", kAfter},
        KillPoint{"RestoreHalfWay", "/bin/cp", "qirob@ckup/rd.gz /tmp/bootmnt", kAfter}),
    [](const testing::TestParamInfo<KillPoint> &info) { return std::string(info.param.name); });

// The first run dies half-way through its install; the next one carries
// "noflashupdate" and succeeds without touching the boot partition. The
// backup of the first run is still the only copy of the images from before
// it: a later run that fails must be able to put them back.
TEST(KilledFlashThenNoFlashRun, TheBackupOfTheKilledRunOutlivesARunWithoutFlashStep)
{
    qirotest::LogCapture log;
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(qirotest::SeedBootPartition());
    const std::map<std::string, std::string> before = e2e::BootBrief();
    ASSERT_TRUE(e2e::BuildPatch(BrokenArchiveLayout()));
    ASSERT_TRUE(RunKilled("/bin/cp", "-f rd.gz /tmp/bootmnt", kAfter)) << log.Dump();

    qirotest::PatchLayout noFlash;
    noFlash.extraFiles["noflashupdate"] = "";
    ASSERT_TRUE(e2e::BuildPatch(noFlash));
    EXPECT_EQ(0, RunUpdater({}).exitCode) << log.Dump();
    EXPECT_TRUE(Exists(kBackup + "/.manifest"));

    ASSERT_TRUE(e2e::BuildPatch(BrokenArchiveLayout()));
    EXPECT_EQ(26, RunUpdater({}).exitCode) << log.Dump();

    EXPECT_EQ(before, e2e::BootBrief());
    EXPECT_FALSE(Exists(kBackup));
}

// Holds the update log as a FIFO that nobody reads. Once Fill() has
// filled it, the next line that the program appends stops it in its write.
class StalledUpdateLog {
public:
    StalledUpdateLog()
    {
        unlink(kUpdateLog);
        ok_ = mkfifo(kUpdateLog, 0644) == 0 &&
              (fd_ = open(kUpdateLog, O_RDWR | O_NONBLOCK | O_CLOEXEC)) >= 0;
    }
    ~StalledUpdateLog()
    {
        if (fd_ >= 0)
            close(fd_);
        unlink(kUpdateLog);
    }
    bool Ok() const { return ok_; }
    // Takes out the lines written so far and fills the FIFO to the last byte.
    bool Fill()
    {
        char buf[4096];
        while (read(fd_, buf, sizeof(buf)) > 0) {
        }
        memset(buf, 'x', sizeof(buf));
        while (write(fd_, buf, sizeof(buf)) > 0) {
        }
        while (write(fd_, buf, 1) > 0) {
        }
        return errno == EAGAIN;
    }

private:
    static constexpr const char *kUpdateLog = "/var/log/qiroupdate.log";
    bool ok_ = false;
    int fd_ = -1;
};

// Waits up to a minute for the progress file to show one of values.
bool AwaitProgress(const std::vector<std::string> &values)
{
    for (int i = 0; i < 600; i++) {
        if (std::find(values.begin(), values.end(), e2e::LastProgress()) != values.end())
            return true;
        usleep(100 * 1000);
    }
    return false;
}

// Kills every process named "updater" with SIGKILL.
void KillUpdaters()
{
    DIR *dir = opendir("/proc");
    if (dir == nullptr)
        return;
    while (struct dirent *d = readdir(dir)) {
        pid_t pid = (pid_t)atoi(d->d_name);
        if (pid > 0 && ReadFile(std::string("/proc/") + d->d_name + "/comm") == "updater\n")
            kill(pid, SIGKILL);
    }
    closedir(dir);
}

// The first run dies once it has reported success (progress 'R' 0), in the
// update-log line that follows; the retry, with a patch whose archive step
// fails, rolls back. The first run's images were complete and reported: the
// rollback must put back those, not the ones from before the first run.
TEST(KilledAfterTheSuccessReport, ALaterRollbackPutsBackTheImagesOfTheCompletedRun)
{
    qirotest::LogCapture log;
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(qirotest::SeedBootPartition());
    const std::map<std::string, std::string> before = e2e::BootBrief();
    ASSERT_TRUE(e2e::BuildPatch());

    {
        StalledUpdateLog updateLog;
        ASSERT_TRUE(updateLog.Ok());
        int exitCode = 0;
        std::thread run([&] { exitCode = RunUpdater({}).exitCode; });
        // From the install on, the next line the run appends is the one
        // after its success report.
        bool bFilled = AwaitProgress({"P:60"}) && updateLog.Fill();
        bool bReported = bFilled && AwaitProgress({"R:0"});
        KillUpdaters();
        run.join();
        ASSERT_TRUE(bReported) << log.Dump();
        ASSERT_EQ(-1000, exitCode) << "the run was not killed\n" << log.Dump();
    }
    DropMountsOfTheDeadRun();
    const std::map<std::string, std::string> reported = e2e::BootBrief();
    ASSERT_NE(before, reported);

    ASSERT_TRUE(e2e::BuildPatch(BrokenArchiveLayout()));
    EXPECT_EQ(26, RunUpdater({}).exitCode) << log.Dump();

    EXPECT_EQ(reported, e2e::BootBrief()) << log.Dump();
    EXPECT_FALSE(Exists(kBackup)) << log.Dump();
}

// The first run dies while it places "hda1.tgz" on the volume: around its
// move, or while xz decompresses it. The retry places the archive again or
// finds it placed; when it reports success, the volume's checksum file
// verifies the archive there, and it is the only archive there (what the
// dead run extracted must not stay beside a moved one).
TEST(KilledArchiveStep, ASuccessfulRetryLeavesTheArchiveWithItsChecksumLine)
{
    struct Case {
        const char *name;
        const char *tool;
        const char *pattern;
        When when;
        bool bMove;  // the volume cannot take the extracted archive
        // The volume has room for one extraction only: what the dead run
        // extracted would leave too little for the retry's.
        bool bTightVolume;
        const char *placed;
    } cases[] = {
        {"killed before the move", "/bin/mv", "/hda1.tgz", kBefore, true, false,
         "QiroUpgrade.tar.gz"},
        {"killed after the move", "/bin/mv", "/hda1.tgz", kAfter, true, false,
         "QiroUpgrade.tar.gz"},
        {"killed after xz", "/usr/bin/xz", "/hda1.tgz", kAfter, false, false, "QiroUpgrade.tar"},
        {"killed after xz, volume tight", "/usr/bin/xz", "/hda1.tgz", kAfter, false, true,
         "QiroUpgrade.tar"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qirotest::LogCapture log;
        e2e::ResetProgress();
        e2e::ClearVolume();
        ASSERT_TRUE(qirotest::WriteAppliance());
        ASSERT_TRUE(qirotest::SeedBootPartition());
        std::unique_ptr<e2e::SmallVolume> volume;
        if (c.bTightVolume) {
            volume.reset(new e2e::SmallVolume());
            ASSERT_TRUE(volume->Ok());
        }
        qirotest::PatchLayout layout;
        if (c.bMove)
            layout.packageExtractKB = 1LL << 40;
        ASSERT_TRUE(e2e::BuildPatch(layout));
        // Room for the extraction and the backup, not for a second one.
        if (c.bTightVolume) {
            ASSERT_TRUE(volume->LeaveFreeKB(e2e::DecompressNeedKB() + 128));
        }
        const std::string archive = c.bMove ? ReadFile(kPatch + "/hda1.tgz")
                                            : ReadFile(qirotest::ArchiveTarPath());

        ASSERT_TRUE(RunKilled(c.tool, c.pattern, c.when)) << log.Dump();

        EXPECT_EQ(0, RunUpdater({}).exitCode) << log.Dump();

        EXPECT_TRUE(archive == ReadFile(kVolume + "/" + c.placed));
        // Only the archive that the line verifies: nothing of the dead run
        // in the other form.
        EXPECT_EQ(1, Exists(kVolume + "/QiroUpgrade.tar") +
                         Exists(kVolume + "/QiroUpgrade.tar.gz"));
        qirotest::ChecksumEntry entry;
        ASSERT_TRUE(qirotest::ChecksumEntryMake(kVolume, c.placed, &entry));
        EXPECT_THAT(ReadFile(kVolume + "/checksum.qiro"),
                    testing::StartsWith(entry.crc + " " + entry.size + " " + c.placed + " "));
        EXPECT_FALSE(Exists(kBackup));
    }
}

} // namespace
