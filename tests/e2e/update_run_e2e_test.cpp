// The update run of the real program: complete runs, their closing paths,
// the exit codes of a failed run, the reset of the upgrade reason and the
// database dump of old builds.
#include "updater_e2e.h"

#include "log_capture.h"
#include "progress_recorder.h"
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cctype>

using e2e::Exists;
using e2e::Launch;
using e2e::LastProgress;
using e2e::RunUpdater;
using e2e::UpdateLogTexts;
using e2e::kPatch;
using e2e::kVolume;
using e2e::kBackup;
using qirotest::ReadFile;
using qirotest::WriteFile;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

std::vector<std::string> Slice(const std::vector<std::string> &v, size_t from, size_t to)
{
    return std::vector<std::string>(v.begin() + (long)std::min(from, v.size()),
                                    v.begin() + (long)std::min(to, v.size()));
}

// The archive step's values between 'C' 0 and its end: rising, at most 70.
void ExpectDecompressProgress(const std::vector<std::string> &values)
{
    int last = 0;
    for (const std::string &v : values) {
        ASSERT_EQ('C', v[0]) << v;
        int p = std::stoi(v.substr(2));
        EXPECT_GE(p, last) << v;
        EXPECT_LE(p, 70) << v;
        last = p;
    }
}

std::vector<std::string> VolumeChecksumLines()
{
    std::vector<std::string> lines;
    std::string text = ReadFile(kVolume + "/checksum.qiro");
    size_t at = 0, nl;
    while ((nl = text.find('\n', at)) != std::string::npos) {
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

TEST(UpdateRunE2E, CompleteRunOnBootPartitionsInstallsImagesAndPlacesArchives)
{
    qirotest::LogCapture log;
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(qirotest::SeedBootPartition());
    ASSERT_TRUE(e2e::BuildPatch());
    const std::string zImage = ReadFile(kPatch + "/zImage");
    qirotest::ProgressRecorder progress;
    ASSERT_TRUE(progress.Ok());

    EXPECT_EQ(0, RunUpdater({}).exitCode) << log.Dump();

    std::vector<std::string> values = progress.Values();
    ASSERT_GE(values.size(), 15u);
    EXPECT_EQ(Slice(values, 0, 10), (std::vector<std::string>{"A:10", "P:0", "P:10", "P:30",
                                                               "P:40", "P:60", "P:70", "P:80",
                                                               "P:100", "C:0"}));
    ExpectDecompressProgress(Slice(values, 10, values.size() - 4));
    EXPECT_EQ(Slice(values, values.size() - 4, values.size()),
              (std::vector<std::string>{"C:70", "C:100", "R:0", "R:0"}));

    EXPECT_THAT(UpdateLogTexts(),
                ElementsAre("Start of the update...",
                            "Upgrade from version 6.2.8000 to version 6.2.8100",
                            "Congratulations!! The update has been completed!!"));
    EXPECT_TRUE(log.Contains("Congratulations!! The update has been completed!!"));

    // The new images are in place, the leftovers of the last update gone,
    // and the partition's checksum file lists the new images.
    std::map<std::string, std::string> boot = qirotest::BootPartitionFiles();
    EXPECT_TRUE(zImage == boot["zImage"]);
    EXPECT_EQ(0u, boot["rd.gz"].rfind("new rd.gz", 0));
    EXPECT_EQ(0u, boot["grub_cksum.qiro"].rfind("new grub_cksum.qiro", 0));
    for (const char *gone : {"hda1.tgz", "updater", "VERSION"})
        EXPECT_EQ(0u, boot.count(gone)) << gone;
    EXPECT_THAT(boot["checksum.qiro"], HasSubstr(" zImage "));
    EXPECT_THAT(boot["checksum.qiro"], HasSubstr(" rd.gz "));

    // The volume: the decompressed archive with its checksum line, the
    // package archives under their new names, no backup.
    EXPECT_TRUE(ReadFile(qirotest::ArchiveTarPath()) == ReadFile(kVolume + "/QiroUpgrade.tar"));
    std::vector<std::string> sums = VolumeChecksumLines();
    ASSERT_EQ(1u, sums.size());
    EXPECT_THAT(sums[0], HasSubstr(" QiroUpgrade.tar "));
    EXPECT_EQ(0u, ReadFile(kVolume + "/QiroUpgradePackages/pkgA.spk").rfind("pkgA ", 0));
    EXPECT_EQ(0u, ReadFile(kVolume + "/QiroUpgradeIndexdb.txz").rfind("indexdb ", 0));
    EXPECT_EQ(0u, ReadFile(kVolume + "/QiroUpgradeQirohdpackImg.txz").rfind("qirohdpack ", 0));
    EXPECT_FALSE(Exists(kBackup));
    EXPECT_FALSE(Exists(kPatch + "/packages"));

    // The recover patch left on the system partition verifies with -a.
    ASSERT_TRUE(qirotest::MakeDirs("/tmp/sysroot"));
    ASSERT_TRUE(qirotest::MountFs("/dev/md0", "/tmp/sysroot", "ext4"));
    EXPECT_EQ(0, RunUpdater({"-a", "/tmp/sysroot"}).exitCode) << log.Dump();
    EXPECT_TRUE(zImage == ReadFile("/tmp/sysroot/.qiro/patch/zImage"));
    ASSERT_TRUE(WriteFile("/tmp/sysroot/.qiro/patch/zImage", "tampered"));
    EXPECT_EQ(255, RunUpdater({"-a", "/tmp/sysroot"}).exitCode);
    EXPECT_TRUE(log.Contains("fail to verify recover patch at /tmp/sysroot/.qiro/patch"));
    EXPECT_TRUE(qirotest::Unmount("/tmp/sysroot"));
}

// An archive that xz cannot read fails the archive step after a complete
// flash step: the boot images are restored from the backup and what was
// placed on the volume goes. The backup stays only when an image it holds
// could not be put back: it is then the only good copy.
TEST(UpdateRunE2E, ArchiveFailureRollsTheBootImagesBack)
{
    struct Case {
        const char *name;
        bool bLeftovers;  // the partition held every image the patch carries
        bool bCopyBackFails;
        bool bRestoreFails;
        bool bBackupKept;
    } cases[] = {
        {"restore succeeds", true, false, false, false},
        // "updater", "VERSION" and "hda1.tgz" were on the partition neither
        // before nor after: their rows fail, the backup has nothing for them.
        {"new images already gone", false, false, true, false},
        {"a backup cannot be copied back", true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qirotest::LogCapture log;
        e2e::ResetProgress();
        e2e::ClearVolume();
        ASSERT_TRUE(qirotest::WriteAppliance());
        ASSERT_TRUE(qirotest::SeedBootPartition(c.bLeftovers));
        const std::map<std::string, std::string> before = e2e::BootBrief();
        qirotest::PatchLayout layout;
        layout.cbArchive = 0;
        layout.extractKB = 300;
        layout.extraFiles["hda1.tgz"] = "not an xz stream";
        ASSERT_TRUE(e2e::BuildPatch(layout));
        // cp refuses to copy anything out of the backup.
        std::unique_ptr<e2e::BoundTool> cp;
        if (c.bCopyBackFails) {
            cp.reset(new e2e::BoundTool(
                "/bin/cp", "#!/bin/sh\ncase \"$2\" in */qirob@ckup/*) exit 1;; esac\nexec \"" +
                               e2e::BoundTool::RealPath("/bin/cp") + "\" \"$@\"\n"));
            ASSERT_TRUE(cp->Ok());
        }

        EXPECT_EQ(26, RunUpdater({}).exitCode);

        if (!c.bCopyBackFails) {
            EXPECT_EQ(before, e2e::BootBrief());
        }
        EXPECT_FALSE(Exists(kVolume + "/QiroUpgrade.tar"));
        EXPECT_FALSE(Exists(kVolume + "/QiroUpgradePackages"));
        EXPECT_EQ(c.bBackupKept, Exists(kBackup + "/zImage")) << log.Dump();
        EXPECT_EQ(c.bRestoreFails, log.Contains("fail to rollback flash (restore)"));
        EXPECT_EQ("C:-26", LastProgress());
        EXPECT_EQ("Failed to accomplish the update! (errno = 26)", UpdateLogTexts().back());
    }
}

// Failures that return at once: what the flash step did is undone by the
// step itself, and the boot partition is as it was.
TEST(UpdateRunE2E, FlashFailuresReturnWithThePartitionAsItWas)
{
    struct Case {
        const char *name;
        void (*mutate)(qirotest::PatchLayout &);
        std::vector<std::string> args;
        int code;
        bool bBackup;
    } cases[] = {
        {"scan: no grub_cksum.qiro", [](qirotest::PatchLayout &s) { s.bGrubCksum = false; }, {}, 19,
         false},
        {"backup: the volume is a file", [](qirotest::PatchLayout &) {}, {"-v", "/tmp/volfile"}, 15,
         false},
        {"install: no checksum line for rd.gz", nullptr, {}, 16, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qirotest::LogCapture log;
        e2e::ResetProgress();
        e2e::ClearVolume();
        ASSERT_TRUE(qirotest::WriteAppliance());
        ASSERT_TRUE(qirotest::SeedBootPartition());
        const std::map<std::string, std::string> before = e2e::BootBrief();
        qirotest::PatchLayout layout;
        if (c.mutate)
            c.mutate(layout);
        ASSERT_TRUE(e2e::BuildPatch(layout));
        if (c.mutate == nullptr) {
            std::string sums = ReadFile(kPatch + "/checksum.qiro");
            size_t at = sums.find(" rd.gz ");
            ASSERT_NE(std::string::npos, at);
            size_t start = sums.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            sums.erase(start, sums.find('\n', at) + 1 - start);
            ASSERT_TRUE(WriteFile(kPatch + "/checksum.qiro", sums));
        }
        ASSERT_TRUE(WriteFile("/tmp/volfile", ""));

        EXPECT_EQ(c.code, RunUpdater(c.args).exitCode) << log.Dump();

        EXPECT_EQ(before, e2e::BootBrief());
        EXPECT_EQ(c.bBackup, Exists(kBackup + "/zImage"));
        EXPECT_EQ("P:-" + std::to_string(c.code), LastProgress());
        EXPECT_FALSE(Exists(kVolume + "/QiroUpgrade.tar"));
        EXPECT_EQ("Failed to accomplish the update! (errno = " + std::to_string(c.code) + ")",
                  UpdateLogTexts().back());
    }
}

// A boot partition that cannot be mounted stops the flash step at its very
// start (stage 'A', code 21), before any backup.
TEST(UpdateRunE2E, UnmountableBootPartitionFailsWith21)
{
    qirotest::LogCapture log;
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(e2e::BuildPatch());
    ASSERT_EQ(0, qirotest::RunExitCode({"/bin/dd", "if=/dev/zero", "of=/dev/qiroboot2", "bs=64k",
                                        "count=4", "conv=notrunc", "status=none"}));

    EXPECT_EQ(21, RunUpdater({}).exitCode) << log.Dump();

    EXPECT_EQ("A:-21", LastProgress());
    EXPECT_EQ("Failed to accomplish the update! (errno = 21)", UpdateLogTexts().back());
    EXPECT_FALSE(Exists(kBackup));
}

// Runs without a flash step ("noflashupdate" in the patch): no 'A' and 'P'
// values, the boot partition untouched, and an old backup directory removed
// whether the run succeeds or not.
TEST(UpdateRunE2E, NoFlashUpdateRunsTheArchiveStepOnly)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int64_t packageKB;   // large: the volume cannot take the extracted archive
        bool bCorrupt;       // "hda1.tgz" is not an xz stream
        bool bDualHeadMigrationFails; // dual head, and too many files to copy
        int code;
        const char *placed;  // archive on the volume, "" none
        const char *last;
    } cases[] = {
        {"decompressed", {}, 16, false, false, 0, "QiroUpgrade.tar", "R:0"},
        {"moved when the volume lacks room", {}, 1LL << 40, false, false, 0, "QiroUpgrade.tar.gz",
         "R:0"},
        {"-x decompresses whatever the room", {"-x"}, 1LL << 40, false, false, 0,
         "QiroUpgrade.tar", "R:0"},
        {"-s ends in stage S", {"-s"}, 16, false, false, 0, "QiroUpgrade.tar", "S:0"},
        {"archive failure", {}, 16, true, false, 26, "", "C:-26"},
        {"migration copy fails on a dual-head system", {}, 16, false, true, 61, "", "C:-61"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qirotest::LogCapture log;
        e2e::ResetProgress();
        e2e::ClearVolume();
        ASSERT_TRUE(qirotest::WriteAppliance(
            8000, c.bDualHeadMigrationFails ? "support_dual_head=\"yes\"\n" : ""));
        unlink("/tmp/.not.dualhead"); // the answer of an earlier case
        unlink("/tmp/.dualhead");
        ASSERT_TRUE(qirotest::SeedBootPartition());
        const std::map<std::string, std::string> before = e2e::BootBrief();
        qirotest::PatchLayout layout;
        layout.packageExtractKB = c.packageKB;
        layout.extraFiles["noflashupdate"] = "";
        if (c.bCorrupt)
            layout.extraFiles["hda1.tgz"] = "not an xz stream";
        // The migration copy takes at most 32 files.
        for (int i = 0; c.bDualHeadMigrationFails && i < 33; i++)
            layout.extraFiles["file" + std::to_string(i)] = "";
        ASSERT_TRUE(e2e::BuildPatch(layout));
        ASSERT_TRUE(WriteFile(kBackup + "/zImage", "stale"));
        qirotest::ProgressRecorder progress;

        EXPECT_EQ(c.code, RunUpdater(c.args).exitCode) << log.Dump();

        std::vector<std::string> values = progress.Values();
        ASSERT_FALSE(values.empty());
        EXPECT_EQ("C:0", values.front());
        EXPECT_EQ(c.last, values.back());
        EXPECT_TRUE(log.Contains("==== Skip flash update ===="));
        EXPECT_EQ(before, e2e::BootBrief());
        EXPECT_FALSE(Exists(kBackup));
        for (const char *name : {"QiroUpgrade.tar", "QiroUpgrade.tar.gz"})
            EXPECT_EQ(std::string(c.placed) == name, Exists(kVolume + "/" + name)) << name;
        if (*c.placed != '\0') {
            std::vector<std::string> sums = VolumeChecksumLines();
            ASSERT_EQ(1u, sums.size());
            EXPECT_THAT(sums[0], HasSubstr(std::string(" ") + c.placed + " "));
        }
    }
}

// -r: the model test instead of the analysis (letter case does not count),
// the images installed once without verification or checksum lines, and no
// archive step.
TEST(UpdateRunE2E, SmallUpdateInstallsImagesWithoutArchives)
{
    qirotest::LogCapture log;
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(qirotest::SeedBootPartition());
    const std::string oldSums = qirotest::BootPartitionFiles()["checksum.qiro"];
    qirotest::PatchLayout layout;
    layout.unique = "QIRO_X86_E2E";
    ASSERT_TRUE(e2e::BuildPatch(layout));
    qirotest::ProgressRecorder progress;

    EXPECT_EQ(0, RunUpdater({"-r", "/volume1"}).exitCode) << log.Dump();

    EXPECT_EQ(progress.Values(),
              (std::vector<std::string>{"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70",
                                        "P:80", "P:100", "C:0", "C:100", "R:0", "R:0"}));
    std::map<std::string, std::string> boot = qirotest::BootPartitionFiles();
    EXPECT_TRUE(ReadFile(kPatch + "/zImage") == boot["zImage"]);
    EXPECT_EQ(oldSums, boot["checksum.qiro"]);
    EXPECT_FALSE(Exists(kVolume + "/QiroUpgrade.tar"));
    EXPECT_FALSE(Exists(kVolume + "/QiroUpgradePackages"));
    EXPECT_FALSE(Exists(kBackup));

    // Another model fails the test with 12 before anything is touched.
    layout.unique = "qiro_other";
    ASSERT_TRUE(e2e::BuildPatch(layout));
    e2e::ResetProgress();
    EXPECT_EQ(12, RunUpdater({"-r", "/volume1"}).exitCode);
    EXPECT_TRUE(log.Contains("fail to analyze smallupdate Unique"));
    EXPECT_EQ("A:-12", LastProgress());
}

// -g: no analysis (an older build passes), no backup, no archive step.
TEST(UpdateRunE2E, GroupUpdateSkipsAnalysisBackupAndArchives)
{
    qirotest::LogCapture log;
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(qirotest::SeedBootPartition());
    qirotest::PatchLayout layout;
    layout.buildNumber = 7000;
    ASSERT_TRUE(e2e::BuildPatch(layout));
    qirotest::ProgressRecorder progress;

    EXPECT_EQ(0, RunUpdater({"-g"}).exitCode) << log.Dump();

    std::vector<std::string> values = progress.Values();
    EXPECT_EQ(Slice(values, values.size() - 4, values.size()),
              (std::vector<std::string>{"C:0", "C:100", "R:0", "R:0"}));
    EXPECT_TRUE(ReadFile(kPatch + "/zImage") == qirotest::BootPartitionFiles()["zImage"]);
    EXPECT_FALSE(log.Contains("failed to backup"));
    EXPECT_FALSE(Exists(kBackup));
    EXPECT_FALSE(Exists(kVolume + "/QiroUpgrade.tar"));
    EXPECT_TRUE(Exists(kPatch + "/packages"));
}

// Every failure before the flash step: its code as exit status, the code
// negated as the last progress value of stage 'A', the failure line in both
// logs, and the boot partition untouched.
TEST(UpdateRunE2E, AnalysisFailuresExitWithTheirCodes)
{
    struct Case {
        const char *name;
        int code;
        int sysBuild;
        void (*mutate)(qirotest::PatchLayout &);
        std::vector<std::string> args;
        const char *afterBuild;  // shell run after the patch is built
    } cases[] = {
        // Started by its bare name: the patch is "<volume>/upd@te".
        {"patch directory missing", 3, 8000, nullptr, {"-v", "/volume9"}, ""},
        {"system VERSION missing", 6, 8000, nullptr, {}, "rm /etc.defaults/VERSION"},
        {"patch VERSION missing", 7, 8000, nullptr, {}, "rm '/volume1/upd@te/VERSION'"},
        {"no unique in qiroinfo.conf", 8, 8000, nullptr, {},
         "echo 'supportraid=\"yes\"' > /etc.defaults/qiroinfo.conf"},
        {"no unique in the patch", 9, 8000, nullptr, {},
         "sed -i '/^unique=/d' '/volume1/upd@te/VERSION'"},
        {"same build", 10, 8100, nullptr, {}, ""},
        {"another model", 12, 8000, [](qirotest::PatchLayout &s) { s.unique = "qiro_arm"; }, {}, ""},
        {"major version 1", 13, 8000, [](qirotest::PatchLayout &s) { s.major = 1; }, {}, ""},
        {"system partition too small", 16, 8000,
         [](qirotest::PatchLayout &s) { s.extractKB = 200000; }, {}, ""},
        {"old-version gate", 20, 5000, nullptr, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qirotest::LogCapture log;
        e2e::ResetProgress();
        e2e::ClearVolume();
        ASSERT_TRUE(qirotest::WriteAppliance(c.sysBuild));
        ASSERT_TRUE(qirotest::SeedBootPartition());
        const std::map<std::string, std::string> before = e2e::BootBrief();
        qirotest::PatchLayout layout;
        if (c.mutate)
            c.mutate(layout);
        ASSERT_TRUE(e2e::BuildPatch(layout));
        ASSERT_EQ(0, qirotest::RunExitCode({"/bin/sh", "-c", c.afterBuild}));

        Launch launch;
        if (c.code == 3)
            launch.argv0 = "updater";
        EXPECT_EQ(c.code, RunUpdater(c.args, launch).exitCode) << log.Dump();

        EXPECT_EQ("A:-" + std::to_string(c.code), LastProgress());
        const std::string failure =
            "Failed to accomplish the update! (errno = " + std::to_string(c.code) + ")";
        EXPECT_EQ(failure, UpdateLogTexts().back());
        EXPECT_TRUE(log.Contains(failure));
        EXPECT_EQ(before, e2e::BootBrief());
    }
    EXPECT_THAT(ReadFile("/tmp/update.message"),
                HasSubstr("extramsg=\"Please upgrade to QUELM 5.2-5565 first.\""));
}

// Codes 1 and 2: the start directory cannot be opened, or cannot be entered
// again after an otherwise successful run.
TEST(UpdateRunE2E, StartDirectoryFailures)
{
    qirotest::LogCapture log;
    ASSERT_TRUE(qirotest::WriteAppliance());
    qirotest::PatchLayout layout;
    layout.extraFiles["noflashupdate"] = "";
    ASSERT_TRUE(e2e::BuildPatch(layout));

    // No descriptor left once the system log has its socket.
    Launch noFds;
    noFds.maxFds = 4;
    EXPECT_EQ(1, RunUpdater({"-g"}, noFds).exitCode);

    // The patch's preparation program takes the search right of the start
    // directory away from a root without its override.
    layout.extraFiles["updater_manutil"] = "#!/bin/sh\nchmod 0644 /tmp/start\n";
    ASSERT_TRUE(e2e::BuildPatch(layout));
    ASSERT_TRUE(qirotest::MakeDirs("/tmp/start"));
    ASSERT_EQ(0, chown("/tmp/start", 65534, 65534));
    Launch locked;
    locked.startDir = "/tmp/start";
    locked.bNoDacOverride = true;
    EXPECT_EQ(2, RunUpdater({"-g"}, locked).exitCode) << log.Dump();
    EXPECT_EQ("R:-2", LastProgress());
    EXPECT_EQ("Failed to accomplish the update! (errno = 2)", UpdateLogTexts().back());
}

// A failing run on build 7135 takes "quelm-upgrade" out of the runtime
// "custom" array of each add-on package service; other builds and other
// services keep theirs.
TEST(UpdateRunE2E, FailureOnBuild7135ResetsTheUpgradeReason)
{
    const std::string base = "/usr/qiro/etc/qiroservice.d/";
    const std::string runtime = "/run/qiroservice/service/";
    struct Case {
        const char *build;
        const char *pkgCustom;  // what the package service keeps
    } cases[] = {
        {"7135", R"(["keep"])"},
        {"07135", R"(["quelm-upgrade","keep"])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        qirotest::LogCapture log;
        e2e::ResetProgress();
        e2e::ClearVolume();
        ASSERT_TRUE(qirotest::WriteAppliance());
        ASSERT_EQ(0, qirotest::RunExitCode({"/bin/sed", "-i",
                                            std::string("s/^buildnumber=.*/buildnumber=\"") +
                                                c.build + "\"/",
                                            "/etc.defaults/VERSION"}));
        const std::string job = R"("auto_start":"yes","init_job_map":{"upstart":["job"]})";
        ASSERT_TRUE(WriteFile(base + "pkgsvc.cfg", "{" + job + R"(,"is_package":"yes"})"));
        ASSERT_TRUE(WriteFile(base + "plainsvc.cfg", "{" + job + "}"));
        for (const char *svc : {"pkgsvc", "plainsvc"})
            ASSERT_TRUE(WriteFile(runtime + svc + ".cfg",
                                  R"({"custom":["quelm-upgrade","keep"]})"));
        qirotest::PatchLayout layout;
        layout.unique = "qiro_arm";
        ASSERT_TRUE(e2e::BuildPatch(layout));

        EXPECT_EQ(12, RunUpdater({}).exitCode);

        // The "custom" array as compact JSON text.
        auto custom = [&](const char *svc) {
            std::string text = ReadFile(runtime + svc + ".cfg");
            text.erase(std::remove_if(text.begin(), text.end(), ::isspace), text.end());
            size_t at = text.find("\"custom\":[");
            if (at == std::string::npos)
                return text;
            at += strlen("\"custom\":");
            return text.substr(at, text.find(']', at) + 1 - at);
        };
        EXPECT_EQ(c.pkgCustom, custom("pkgsvc"));
        EXPECT_EQ(R"(["quelm-upgrade","keep"])", custom("plainsvc"));
        if (std::string(c.build) != "7135") {
            EXPECT_TRUE(log.Contains("No need to reset reason for v.07135 "));
        }
        // The reset comes before the failure line.
        std::vector<qirotest::LogLine> lines = log.Lines();
        size_t reset = 0, failed = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].text.find("reset reason for v.") != std::string::npos)
                reset = i + 1;
            if (lines[i].text.find("Failed to accomplish the update!") != std::string::npos)
                failed = i + 1;
        }
        EXPECT_GT(reset, 0u);
        EXPECT_GT(failed, reset);
    }
}

// The database dump of systems built up to 5873: the script's exact bytes,
// run by root from a file made afresh (never through a planted link), mode
// 0700, removed afterwards; newer builds only lose a stale script.
TEST(UpdateRunE2E, DatabaseDumpOfOldBuilds)
{
    const std::string kScript =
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
    ASSERT_EQ(431u, kScript.size());
    struct Case {
        const char *name;
        const char *buildLine;  // "buildnumber" line of the system's VERSION
        bool bPlantLink;
        bool bDumped;
    } cases[] = {
        {"build 5873", "buildnumber=\"5873\"", false, true},
        {"no build number", "", false, true},
        {"link planted at the script's path", "buildnumber=\"100\"", true, true},
        {"build 5874", "buildnumber=\"5874\"", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qirotest::LogCapture log;
        e2e::ResetProgress();
        e2e::ClearVolume();
        ASSERT_TRUE(WriteFile("/etc.defaults/VERSION", std::string(c.buildLine) + "\n"));
        ASSERT_TRUE(qirotest::InstallTool("/usr/qiro/etc.defaults/rc.sysv/S20pgsql.sh",
                                          "#!/bin/sh\n"
                                          "echo \"$1\" >> /tmp/pgsql-calls\n"
                                          "cp /tmp/.@DDPGDUMP.sh /tmp/script-copy\n"
                                          "stat -c %a /tmp/.@DDPGDUMP.sh > /tmp/script-mode\n"));
        ASSERT_TRUE(qirotest::InstallTool("/usr/bin/pg_dumpall",
                                          "#!/bin/sh\n"
                                          "while [ $# -gt 0 ]; do\n"
                                          "  [ \"$1\" = -f ] && echo dump > \"$2\"\n"
                                          "  shift\n"
                                          "done\n"));
        ASSERT_TRUE(qirotest::MakeDirs("/volume1/@database/pgsql"));
        qirotest::RemoveTree("/var/services");
        ASSERT_TRUE(qirotest::MakeDirs("/var/services"));
        ASSERT_EQ(0, symlink("/volume1/@database/pgsql", "/var/services/pgsql"));
        for (const char *f : {"/tmp/pgsql-calls", "/tmp/script-copy",
                              "/volume1/@database/pgsql/pgsql-32bit.sql", "/tmp/.@DDPGDUMP.sh"})
            unlink(f);
        ASSERT_TRUE(WriteFile("/tmp/victim", "victim\n"));
        if (c.bPlantLink)
            ASSERT_EQ(0, symlink("/tmp/victim", "/tmp/.@DDPGDUMP.sh"));
        else
            ASSERT_TRUE(WriteFile("/tmp/.@DDPGDUMP.sh", "stale\n"));
        qirotest::PatchLayout layout;
        layout.extraFiles["noflashupdate"] = "";
        ASSERT_TRUE(e2e::BuildPatch(layout));

        // Group mode: no analysis, so even a system without a build number
        // gets this far.
        EXPECT_EQ(0, RunUpdater({"-g"}).exitCode) << log.Dump();

        EXPECT_EQ(c.bDumped ? "start\nstop\n" : "", ReadFile("/tmp/pgsql-calls"));
        EXPECT_EQ(c.bDumped ? kScript : "", ReadFile("/tmp/script-copy"));
        if (c.bDumped) {
            EXPECT_EQ("700\n", ReadFile("/tmp/script-mode"));
            EXPECT_EQ("dump\n", ReadFile("/volume1/@database/pgsql/pgsql-32bit.sql"));
        }
        EXPECT_EQ("victim\n", ReadFile("/tmp/victim"));
        EXPECT_FALSE(Exists("/tmp/.@DDPGDUMP.sh"));
    }

    // A dump that fails is logged and the update still succeeds: a script
    // that fails, and one that could not be written whole (never run).
    struct Failure {
        const char *name;
        const char *pgsql;  // the database script's stand-in
        long maxFileSize;
        const char *calls;
    } failures[] = {
        {"script fails", "#!/bin/sh\necho \"$1\" >> /tmp/pgsql-calls\nexit 3\n", 0, "start\nstop\n"},
        {"short write", "#!/bin/sh\necho \"$1\" >> /tmp/pgsql-calls\n", 100, ""},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.name);
        qirotest::LogCapture log;
        ASSERT_TRUE(WriteFile("/etc.defaults/VERSION", "buildnumber=\"5000\"\n"));
        ASSERT_TRUE(qirotest::InstallTool("/usr/qiro/etc.defaults/rc.sysv/S20pgsql.sh", f.pgsql));
        unlink("/tmp/pgsql-calls");
        unlink("/var/log/qiroupdate.log");
        Launch launch;
        launch.maxFileSize = f.maxFileSize;

        EXPECT_EQ(0, RunUpdater({"-g"}, launch).exitCode) << log.Dump();

        EXPECT_TRUE(log.Contains("Failed to dump pgsql database.")) << log.Dump();
        EXPECT_EQ(f.calls, ReadFile("/tmp/pgsql-calls"));
        EXPECT_FALSE(Exists("/tmp/.@DDPGDUMP.sh"));
    }
}

} // namespace
