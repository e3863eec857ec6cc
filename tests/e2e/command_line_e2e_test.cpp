// The command line of the real program: usage, option errors, the modes and
// their exit statuses, on the installed system and in the installer's
// ramdisk.
#include "updater_e2e.h"

#include "log_capture.h"
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

using e2e::Exists;
using e2e::LastProgress;
using e2e::RunUpdater;
using e2e::UpdateLogTexts;
using e2e::kPatch;
using qirotest::ReadFile;
using qirotest::WriteFile;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// What -h prints after the banner.
const char kUsage[] =
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
    " -g: for group update\n"
    " -v: specify an avaible volume for upgrade task.\n"
    " -x: decompress hda1.tgz to QiroUpgrade.tar, default to mv hda1.tgz to QiroUpgrade.tar.gz\n"
    " -d: specify an upd@ter path and check version of system on disk.\n"
    " -a: check the recover patch is available or not.\n"
    " -k: execute pre/post hook\n"
    " -f: update factory partition.\n"
    " -b: update bios.\n";

// Every start logs and appends its first line; -h prints the banner and the
// nine usage lines; an option error writes 'A' -21 and exits with 255.
TEST(CommandLineE2E, UsageAndOptionErrors)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        bool bUsage;
        const char *progress;  // "" none
        const char *logLine;
    } cases[] = {
        {{"-h"}, 0, true, "", "Start of the updater..."},
        {{"-x", "-h"}, 0, true, "", "Start of the updater..."},
        {{"-h", "-z"}, 0, true, "", "Start of the updater..."},
        {{"-v"}, 255, false, "A:-21", "updater: invalid option [?]"},
        {{"-z"}, 255, false, "A:-21", "updater: invalid option [?]"},
        {{"-k", "PRE"}, 255, false, "A:-21", "updater: invalid option for -k [pre/post]"},
    };
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(e2e::BuildPatch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        qirotest::LogCapture log;
        e2e::ResetProgress();
        unlink("/var/log/qiroupdate.log");

        e2e::Outcome outcome = RunUpdater(c.args);

        EXPECT_EQ(c.exitCode, outcome.exitCode);
        EXPECT_TRUE(log.Contains(c.logLine)) << log.Dump();
        EXPECT_THAT(UpdateLogTexts(), ElementsAre("Start of the update..."));
        EXPECT_EQ(c.progress, LastProgress());
        if (c.bUsage) {
            // One banner line of our own, then the usage text to the letter.
            size_t banner = outcome.out.find('\n');
            ASSERT_NE(std::string::npos, banner) << outcome.out;
            EXPECT_GT(banner, 0u) << outcome.out;
            EXPECT_EQ(kUsage, outcome.out.substr(banner + 1));
        }
    }
}

// Started by its bare name, the program looks for its patch in
// "<volume>/upd@te": the volume options are read in order, the last one
// wins, -g means "/tmp" on an eMMC platform, and a volume path is cut to 31
// characters.
TEST(CommandLineE2E, VolumeOptionsChooseThePatchDirectory)
{
    const std::string longVolume = "/volume1/" + std::string(31, 'v');  // 40 characters
    struct Case {
        std::vector<std::string> args;
        std::string patchDir;
        int exitCode;
    } cases[] = {
        {{"-g"}, "/tmp/upd@te", 0},
        {{"-v", "/volume1", "-g"}, "/tmp/upd@te", 0},
        {{"-g", "-v", "/volume1"}, "/volume1/upd@te", 0},
        {{"-g", "-v", "/volume1"}, "/tmp/upd@te", 3},
        {{"-g", "-v", longVolume}, longVolume.substr(0, 31) + "/upd@te", 0},
    };
    ASSERT_TRUE(qirotest::WriteAppliance(8000, "support_emmc_boot=\"yes\"\n"));
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args)
            name += a + " ";
        SCOPED_TRACE(name + "-> " + c.patchDir);
        qirotest::LogCapture log;
        qirotest::RemoveTree("/tmp/upd@te");
        e2e::ClearVolume();
        qirotest::PatchLayout layout;
        layout.dir = c.patchDir;
        layout.extraFiles["noflashupdate"] = "";
        ASSERT_TRUE(e2e::BuildPatch(layout));
        e2e::Launch bare;
        bare.argv0 = "updater";

        EXPECT_EQ(c.exitCode, RunUpdater(c.args, bare, c.patchDir + "/updater").exitCode)
            << log.Dump();
    }
}

// The modes of the installed system ("/initrd" present): each ends the
// program with its own status and writes no progress.
TEST(CommandLineE2E, ModesOnTheInstalledSystem)
{
    // Too long for the patch directory's buffer, and its cut-off start
    // names the existing patch directory: refused, never entered.
    std::string tooLong = kPatch + "/";
    while (tooLong.size() < 300)
        tooLong += "./";
    tooLong += "missing";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char *logLine;  // "" none asserted
    } cases[] = {
        {{"-f", "/nonexistent"}, 3, "fail to chdir, errno = 2"},
        {{"-f", kPatch}, 0, ""},
        {{"-b", kPatch}, 0, "Skip BIOS upgrade with this platform."},
        {{"-b", "/nonexistent"}, 3, "fail to chdir, errno = 2"},
        {{"-f", tooLong}, 3, "fail to chdir, errno = 36"},
        {{"-b", tooLong}, 3, "fail to chdir, errno = 36"},
        {{"-k", "pre"}, 0, ""},
        {{"-k", "post"}, 0, ""},
        {{"-k", "post", "-k", "pre"}, 0, ""},
        {{"-d", kPatch}, 255, "Bad parameters: is network install: 0"},
        {{"-a", "/nonexistent"}, 255, "fail to verify recover patch at /nonexistent/.qiro/patch"},
        {{"-p", "-l", "fra"}, 62, "Failed to get strings!"},
        {{"-p"}, 0, ""},  // last: its verdict is looked at below
    };
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(qirotest::SeedBootPartition());
    const std::map<std::string, std::string> before = e2e::BootBrief();
    qirotest::PatchLayout layout;
    layout.extraFiles["texts/enu/strings"] = "confirm_continue=\"Continue?\"\n";
    ASSERT_TRUE(e2e::BuildPatch(layout));
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        qirotest::LogCapture log;
        e2e::ResetProgress();

        EXPECT_EQ(c.exitCode, RunUpdater(c.args).exitCode) << log.Dump();

        if (*c.logLine != '\0') {
            EXPECT_TRUE(log.Contains(c.logLine)) << log.Dump();
        }
        EXPECT_FALSE(Exists("/tmp/update.progress"));
    }
    EXPECT_THAT(ReadFile("/tmp/customized_reason"), HasSubstr("can_continue=yes"));
    EXPECT_EQ(before, e2e::BootBrief());
    EXPECT_TRUE(Exists(kPatch + "/hda1.tgz"));
}

// -k runs one hook table on the installed system. "pre" runs the pre-update
// table, whose hard hook works in a child of its own: with no child to be
// had it fails and stops the update procedure (255). "post" runs the empty
// post-update table: nothing to start, so nothing fails. Given both, the
// pre-hooks run.
TEST(CommandLineE2E, HookOptionsRunTheirOwnTables)
{
    struct Case {
        std::vector<std::string> args;
        bool bForkFails;
        int exitCode;
    } cases[] = {
        {{"-k", "pre"}, false, 0},
        {{"-k", "pre"}, true, 255},
        {{"-k", "post", "-k", "pre"}, true, 255},
        {{"-k", "post"}, false, 0},
        {{"-k", "post"}, true, 0},
    };
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(e2e::BuildPatch());
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args)
            name += a + " ";
        SCOPED_TRACE(name + (c.bForkFails ? "without fork" : "with fork"));
        qirotest::LogCapture log;
        e2e::ResetProgress();
        e2e::Launch launch;
        launch.bForkFails = c.bForkFails;

        EXPECT_EQ(c.exitCode, RunUpdater(c.args, launch).exitCode) << log.Dump();

        const bool bStopped = c.exitCode != 0;
        EXPECT_EQ(bStopped, log.Contains("fork failed")) << log.Dump();
        EXPECT_EQ(bStopped,
                  log.Contains("upgrade flow is interruptted by hard type pre-hook, err=-1"));
        EXPECT_FALSE(log.Contains("post-hook of version"));
        EXPECT_FALSE(Exists("/tmp/update.progress"));
    }
}

// On the virtual-machine edition the pre-check asks the host first: an old
// guest's preparation tool decides by its exit status.
TEST(CommandLineE2E, PreCheckOnTheVirtualEditionAsksTheHost)
{
    struct Case {
        const char *tool;  // body of "/usr/qiro/bin/qirovquelmupgradeprepare"
        int exitCode;
    } cases[] = {
        {"exit 0", 0},
        {"kill -9 $$", 59},
        {"exit 5", 60},
    };
    ASSERT_TRUE(qirotest::WriteAppliance(7000, "qirobios=\"qvirt6\"\n"));
    qirotest::PatchLayout layout;
    layout.extraFiles["texts/enu/strings"] = "confirm_continue=\"Continue?\"\n";
    ASSERT_TRUE(e2e::BuildPatch(layout));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        qirotest::LogCapture log;
        ASSERT_TRUE(qirotest::InstallTool("/usr/qiro/bin/qirovquelmupgradeprepare",
                                          std::string("#!/bin/sh\n") + c.tool + "\n"));
        unlink("/tmp/customized_reason");

        EXPECT_EQ(c.exitCode, RunUpdater({"-p"}).exitCode) << log.Dump();

        EXPECT_EQ(c.exitCode == 0, Exists("/tmp/customized_reason"));
    }
}

// In the installer's ramdisk ("/initrd" absent): the NCQ script runs first,
// -d checks the system on the disk, and -p and -k start the update run.
TEST(CommandLineE2E, ModesInTheInstallerRamdisk)
{
    ASSERT_TRUE(qirotest::WriteAppliance());
    qirotest::PatchLayout layout;
    layout.extraFiles["noflashupdate"] = "";
    ASSERT_TRUE(e2e::BuildPatch(layout));
    ASSERT_EQ(0, rmdir("/initrd"));
    ASSERT_TRUE(qirotest::InstallTool("/usr/qiro/etc/rc.d/J30DisableNCQ.sh",
                                      "#!/bin/sh\ntouch /tmp/ncq-disabled\n"));

    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *diskBuild;  // build of the system on "/dev/md0", "" none
        int exitCode;
        const char *progress;
    } cases[] = {
        {"-d with an empty disk", {"-d", kPatch}, "", 0, ""},
        {"-d with a newer system on the disk", {"-d", kPatch}, "9000", 10, ""},
        {"-d with an older system on the disk", {"-d", kPatch}, "8000", 0, ""},
        {"-p runs the update", {"-p"}, "", 0, "R:0"},
        {"-k runs the update", {"-k", "pre"}, "", 0, "R:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qirotest::LogCapture log;
        e2e::ResetProgress();
        unlink("/tmp/ncq-disabled");
        ASSERT_TRUE(qirotest::MakeDirs("/tmp/disk"));
        ASSERT_TRUE(qirotest::MountFs("/dev/md0", "/tmp/disk", "ext4"));
        qirotest::RemoveTree("/tmp/disk/etc.defaults");
        if (*c.diskBuild != '\0') {
            ASSERT_TRUE(WriteFile("/tmp/disk/etc.defaults/qiroinfo.conf",
                                  std::string("unique=\"") + qirotest::kApplianceUnique + "\"\n"));
            ASSERT_TRUE(WriteFile("/tmp/disk/etc.defaults/VERSION",
                                  std::string("majorversion=\"6\"\nminorversion=\"2\"\n"
                                              "buildphase=\"0\"\nbuildnumber=\"") +
                                      c.diskBuild + "\"\n"));
        }
        ASSERT_TRUE(qirotest::Unmount("/tmp/disk"));

        EXPECT_EQ(c.exitCode, RunUpdater(c.args).exitCode) << log.Dump();

        EXPECT_TRUE(Exists("/tmp/ncq-disabled"));
        EXPECT_TRUE(log.Contains("Disable NCQ done"));
        EXPECT_EQ(c.progress, LastProgress());
    }

    // The disk's system partition cannot be mounted.
    ASSERT_EQ(0, unlink("/dev/md0"));
    EXPECT_EQ(5, RunUpdater({"-d", kPatch}).exitCode);
}

} // namespace
