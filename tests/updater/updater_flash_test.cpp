// The flash step on the sandbox's boot partitions ("/dev/qiroboot1" and
// "/dev/qiroboot2", ext2 loop devices), on an eMMC boot partition
// ("/dev/sda4", a loop device of the test), and on a platform with neither;
// the backup goes to a real volume at /volume1.
#include "updater.h"

#include "checksum_file.h"
#include "log_capture.h"
#include "progress_recorder.h"
#include "qirosystem.h"
#include "sandbox.h"
#include "update_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using qirotest::FileExists;
using qirotest::ReadFile;
using qirotest::WriteFile;
using testing::ElementsAre;
using testing::ElementsAreArray;
using updtest::kPatchDir;

namespace {

const std::string kPatch = kPatchDir;
const char kBootMnt[] = "/tmp/bootmnt";
const char kLook[] = "/mnt/look"; // where the test looks at a partition

// The images a boot partition holds before the update.
const char *const kOldImages[] = {"zImage", "rd.gz", "vendor", "grub_cksum.qiro"};

std::string InPatch(const std::string &name)
{
    return kPatch + "/" + name;
}

double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Puts the old images (and a verifying checksum file) on a boot device.
bool WriteOldImages(const std::string &device)
{
    if (!qirotest::MountFs(device, kLook, "ext2"))
        return false;
    bool ok = true;
    for (const char *name : kOldImages)
        ok = ok && WriteFile(std::string(kLook) + "/" + name, std::string("old ") + name);
    ok = ok && WriteFile(std::string(kLook) + "/i211Tools.tgz", "old tools") &&
         qirotest::ChecksumFileWrite(kLook) && qirotest::MakeDirs(std::string(kLook) + "/boot/grub");
    return qirotest::Unmount(kLook) && ok;
}

// Reads what a boot device holds: name -> content of the given names.
struct DeviceLook {
    std::vector<std::string> contents;
    bool bChecksumVerifies = false;
    std::string checksum;
};

DeviceLook LookAt(const std::string &device, const std::vector<std::string> &names)
{
    DeviceLook look;
    if (!qirotest::MountFs(device, kLook, "ext2"))
        return look;
    for (const std::string &name : names)
        look.contents.push_back(ReadFile(std::string(kLook) + "/" + name));
    look.checksum = ReadFile(std::string(kLook) + "/checksum.qiro");
    look.bChecksumVerifies = QIROPatchChecksumVerify(kLook) == 0;
    qirotest::Unmount(kLook);
    return look;
}

// Changes the patch's line of name in its checksum file: a spoiled line
// (another CRC) lets the image install but never verify; without its line
// the install finds none for the image and fails.
enum class LineEdit { Spoil, Drop };

bool EditChecksumLine(const std::string &name, LineEdit edit)
{
    std::string text;
    for (const std::string &line : updtest::Lines(ReadFile(InPatch("checksum.qiro")))) {
        if (line.find(" " + name + " ") == std::string::npos)
            text += line + "\n";
        else if (edit == LineEdit::Spoil)
            text += "1" + line + "\n";
    }
    return WriteFile(InPatch("checksum.qiro"), text);
}

struct FlashResult {
    int code = -1;
    int bNoRollback = 1;
    char stage = '?';
    int path = -1;
    double seconds = 0;
};

class FlashStep : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(log_.Ok());
        ASSERT_TRUE(progress_.Ok());
        ASSERT_TRUE(updtest::WritePlatform());
        ASSERT_TRUE(qirotest::InstallCksum());
        ASSERT_TRUE(volume_.Create(32 << 20));
        gIsGroupUpdate = 0;
        gSupportEmmcBoot = 0;
    }

    // Builds and enters the patch; its script leaves a mark in the
    // directory it runs in and exits with 1, which must not matter.
    void Prepare(updtest::PatchContent content = updtest::PatchContent())
    {
        if (content.ubootScript.empty())
            content.ubootScript = "echo ran > uboot.ran\nexit 1\n";
        ASSERT_TRUE(updtest::BuildPatch(content));
        ASSERT_TRUE(updtest::EnterPatch());
    }

    FlashResult Flash(int bBootPartitions, int bSmallUpdate = 0)
    {
        FlashResult r;
        double t0 = Now();
        r.code = UPDTFlashUpdate(bBootPartitions, bSmallUpdate, &r.bNoRollback, &r.stage, &r.path);
        r.seconds = Now() - t0;
        return r;
    }

    qirotest::LogCapture log_;
    qirotest::ProgressRecorder progress_;
    updtest::Volume volume_;
};

TEST_F(FlashStep, BootPartitionsGetTheNewImagesAndTheVolumeTheOldOnes)
{
    ASSERT_TRUE(WriteOldImages("/dev/qiroboot2"));
    Prepare();

    FlashResult r = Flash(1);

    ASSERT_EQ(0, r.code) << log_.Dump();
    EXPECT_EQ(0, r.bNoRollback);
    EXPECT_THAT(progress_.Values(), ElementsAre("A:10", "P:0", "P:10", "P:30", "P:40", "P:60",
                                                "P:70", "P:80", "P:100"));
    EXPECT_GE(r.seconds, 5.0); // the pause before the verification
    EXPECT_EQ("ran\n", ReadFile(InPatch("uboot.ran")));
    EXPECT_TRUE(log_.Contains("==== Finish flash update ===="));
    EXPECT_TRUE(log_.Contains("Skip BIOS upgrade with this platform."));
    EXPECT_FALSE(updtest::IsMounted(kBootMnt));

    // The new images under the patch's names, and a checksum file that
    // verifies; the old tool archive is gone.
    DeviceLook look = LookAt("/dev/qiroboot2", {"zImage", "rd.gz", "grub_cksum.qiro", "vendor",
                                                "i211Tools.tgz", "hda1.tgz"});
    EXPECT_THAT(look.contents,
                ElementsAre(ReadFile(InPatch("zImage")), ReadFile(InPatch("rd.gz")),
                            ReadFile(InPatch("grub_cksum.qiro")), "old vendor", "", ""));
    EXPECT_TRUE(look.bChecksumVerifies) << look.checksum;
    // The backup holds what the partition held before, of the images that
    // the patch carries.
    EXPECT_FALSE(FileExists("/volume1/qirob@ckup/vendor"));
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.qiro"})
        EXPECT_EQ(std::string("old ") + name,
                  ReadFile(std::string("/volume1/qirob@ckup/") + name)) << name;
}

TEST_F(FlashStep, SmallUpdateInstallsOnceWithoutVerifying)
{
    ASSERT_TRUE(WriteOldImages("/dev/qiroboot2"));
    const std::string oldChecksum = LookAt("/dev/qiroboot2", {}).checksum;
    Prepare();

    FlashResult r = Flash(1, 1);

    ASSERT_EQ(0, r.code) << log_.Dump();
    EXPECT_THAT(progress_.Values(), ElementsAre("A:10", "P:0", "P:10", "P:30", "P:40", "P:60",
                                                "P:70", "P:80", "P:100"));
    EXPECT_LT(r.seconds, 5.0);
    DeviceLook look = LookAt("/dev/qiroboot2", {"zImage"});
    EXPECT_EQ(ReadFile(InPatch("zImage")), look.contents[0]);
    EXPECT_EQ(oldChecksum, look.checksum); // no checksum lines in a small update
}

TEST_F(FlashStep, GroupModeKeepsNoBackupAndUpdatesTheFactoryPartitionSpecially)
{
    ASSERT_TRUE(WriteOldImages("/dev/qiroboot2"));
    ASSERT_TRUE(WriteOldImages("/dev/qiroboot1"));
    gIsGroupUpdate = 1;
    Prepare();
    ASSERT_TRUE(WriteFile(InPatch(".update_qiroboot1"), ""));
    ASSERT_TRUE(WriteFile(InPatch("grub.conf"), "new grub.conf"));

    FlashResult r = Flash(1);

    ASSERT_EQ(0, r.code) << log_.Dump();
    EXPECT_FALSE(FileExists("/volume1/qirob@ckup"));
    DeviceLook factory = LookAt("/dev/qiroboot1", {"rd.gz", "zImage", "boot/grub/grub.conf"});
    EXPECT_THAT(factory.contents, ElementsAre(ReadFile(InPatch("rd.gz")), ReadFile(InPatch("zImage")),
                                              "new grub.conf"));
    EXPECT_EQ(ReadFile(InPatch("zImage")), LookAt("/dev/qiroboot2", {"zImage"}).contents[0]);
}

TEST_F(FlashStep, VerificationFailingFiveTimesAsksForRollback)
{
    ASSERT_TRUE(WriteOldImages("/dev/qiroboot2"));
    Prepare();
    ASSERT_TRUE(EditChecksumLine("zImage", LineEdit::Spoil));

    FlashResult r = Flash(1);

    EXPECT_EQ(21, r.code);
    EXPECT_EQ('P', r.stage);
    EXPECT_EQ(UPDT_PATH_ROLLBACK, r.path);
    EXPECT_EQ(0, r.bNoRollback);
    EXPECT_GE(r.seconds, 25.0);
    EXPECT_THAT(progress_.Values(), ElementsAre("A:10", "P:0", "P:10", "P:30", "P:40", "P:60",
                                                "P:60", "P:60", "P:60", "P:60"));
    std::vector<qirotest::LogLine> retries = log_.Find("failed to verify images, retry ");
    ASSERT_EQ(5u, retries.size()) << log_.Dump();
    for (int i = 0; i < 5; i++) {
        EXPECT_THAT(retries[i].text, testing::EndsWith("retry " + std::to_string(i)));
        EXPECT_EQ(LOG_ERR, retries[i].priority & LOG_PRIMASK);
    }
    EXPECT_FALSE(updtest::IsMounted(kBootMnt));
    // The backup stays for the rollback of the run.
    EXPECT_EQ("old zImage", ReadFile("/volume1/qirob@ckup/zImage"));
}

TEST_F(FlashStep, EntersThePatchAgainAfterARelativeStart)
{
    // Started as "./up d'ate/updater" from /tmp: the run entered the patch
    // then; the step enters its absolute path again from anywhere.
    Prepare();
    ASSERT_EQ(0, chdir("/tmp"));
    ASSERT_EQ(0, UPDTEnterPatchDir("./up d'ate/updater"));
    ASSERT_STREQ(kPatchDir, gUpdateDir);
    ASSERT_EQ(0, chdir("/"));

    // Neither boot partitions nor eMMC: only the script runs.
    FlashResult r = Flash(0);

    ASSERT_EQ(0, r.code) << log_.Dump();
    EXPECT_EQ(0, r.bNoRollback);
    EXPECT_THAT(progress_.Values(), ElementsAre("A:10", "P:0"));
    EXPECT_EQ("ran\n", ReadFile(InPatch("uboot.ran")));
    EXPECT_TRUE(log_.Contains("==== Finish flash update ===="));
    char cwd[4096];
    EXPECT_STREQ(kPatchDir, getcwd(cwd, sizeof(cwd)));
}

TEST_F(FlashStep, EmmcGetsTheNewImagesInOneAttempt)
{
    qirotest::LoopDevice emmc;
    ASSERT_TRUE(emmc.Create({"/dev/sda4"}, 16 << 20, "ext2"));
    ASSERT_TRUE(WriteOldImages("/dev/sda4"));
    gSupportEmmcBoot = 1;
    Prepare();

    FlashResult r = Flash(0);

    ASSERT_EQ(0, r.code) << log_.Dump();
    EXPECT_THAT(progress_.Values(),
                ElementsAre("A:10", "P:0", "P:10", "P:20", "P:30", "P:40", "P:50"));
    EXPECT_LT(r.seconds, 5.0);
    EXPECT_FALSE(updtest::IsMounted(kBootMnt));
    DeviceLook look = LookAt("/dev/sda4", {"zImage", "hda1.tgz"});
    // On eMMC the system archive is a boot image too.
    EXPECT_THAT(look.contents,
                ElementsAre(ReadFile(InPatch("zImage")), ReadFile(InPatch("hda1.tgz"))));
    EXPECT_TRUE(look.bChecksumVerifies) << look.checksum;
    EXPECT_EQ("old zImage", ReadFile("/volume1/qirob@ckup/zImage"));
}

TEST_F(FlashStep, EmmcAlreadyMountedIsNotMountedAgain)
{
    qirotest::LoopDevice emmc;
    ASSERT_TRUE(emmc.Create({"/dev/sda4"}, 16 << 20, "ext2"));
    ASSERT_TRUE(WriteOldImages("/dev/sda4"));
    ASSERT_TRUE(qirotest::MountFs("/dev/sda4", kBootMnt, "ext2"));
    gSupportEmmcBoot = 1;
    Prepare();

    FlashResult r = Flash(0);

    ASSERT_EQ(0, r.code) << log_.Dump();
    EXPECT_TRUE(log_.Contains("root [/dev/sda4] is already mounted on [/tmp/bootmnt]"));
    EXPECT_FALSE(log_.Contains("Fail to mount volume"));
    EXPECT_FALSE(updtest::IsMounted(kBootMnt));
}

TEST_F(FlashStep, EmmcMountPointMustBeADirectoryOfOurOwn)
{
    // Where a link in place of "/tmp/bootmnt" leads, or what a directory of
    // another user there can be swapped for: the images must go nowhere
    // but onto the eMMC partition, and the step fails instead.
    const std::string elsewhere = "/tmp/elsewhere";
    struct Case {
        const char *what;
        std::function<bool()> plant;
    } cases[] = {
        {"link to a directory", [&] { return symlink(elsewhere.c_str(), kBootMnt) == 0; }},
        {"directory of another user",
         [] { return qirotest::MakeDirs(kBootMnt) && chown(kBootMnt, 65534, 65534) == 0; }},
    };
    qirotest::LoopDevice emmc;
    ASSERT_TRUE(emmc.Create({"/dev/sda4"}, 16 << 20, "ext2"));
    ASSERT_TRUE(WriteOldImages("/dev/sda4"));
    gSupportEmmcBoot = 1;
    Prepare();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(qirotest::MakeDirs(elsewhere));
        ASSERT_TRUE(c.plant());
        qirotest::LogCapture log;

        FlashResult r = Flash(0);

        EXPECT_EQ(21, r.code) << log.Dump();
        EXPECT_EQ(UPDT_PATH_RETURN, r.path);
        EXPECT_TRUE(log.Contains("Fail to make directory [/tmp/bootmnt]")) << log.Dump();
        EXPECT_FALSE(updtest::IsMounted(elsewhere));
        EXPECT_FALSE(updtest::IsMounted(kBootMnt));
        EXPECT_FALSE(FileExists(elsewhere + "/zImage"));
        EXPECT_FALSE(FileExists(std::string(kBootMnt) + "/zImage"));
        DeviceLook look = LookAt("/dev/sda4", {"zImage"});
        ASSERT_EQ(1u, look.contents.size());
        EXPECT_EQ("old zImage", look.contents[0].substr(0, 16));

        if (updtest::IsMounted(elsewhere))
            qirotest::Unmount(elsewhere);
        if (updtest::IsMounted(kBootMnt))
            qirotest::Unmount(kBootMnt);
        qirotest::RemoveTree(kBootMnt);
        qirotest::RemoveTree(elsewhere);
    }
}

// One failure of the table: how to cause it, and how the step must end.
struct FailureCase {
    const char *name;
    int bBootPartitions;  // else eMMC
    int bGroup;
    int code;
    char stage;
    int path;
    const char *log;
    std::vector<std::string> progress;
    bool bRestored;       // the old zImage is back on the partition
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

const FailureCase kFailures[] = {
    {"BootMountForI211Removal", 1, 0, 21, 'A', UPDT_PATH_RETURN, "Failed to mount boot partition",
     {}, false},
    {"PatchDirectoryGone", 1, 0, 3, 'A', UPDT_PATH_RETURN, "fail to chdir, errno = 2, ", {}, false},
    {"BootMountAfterScript", 1, 0, 21, 'P', UPDT_PATH_RETURN, "fail to unlock boot partition",
     {"A:10", "P:0"}, false},
    {"Scan", 1, 0, 19, 'P', UPDT_PATH_RETURN, "fail to initialize patch info",
     {"A:10", "P:0", "P:10"}, false},
    {"Backup", 1, 0, 15, 'P', UPDT_PATH_RETURN, "failed to backup images",
     {"A:10", "P:0", "P:10", "P:30"}, false},
    {"Install", 1, 0, 16, 'P', UPDT_PATH_RETURN, "failed to install images",
     {"A:10", "P:0", "P:10", "P:30", "P:40"}, true},
    {"VerifyInGroupMode", 1, 1, 21, 'P', UPDT_PATH_RETURN, "failed to verify images, retry 0",
     {"A:10", "P:0", "P:10", "P:30", "P:40", "P:60"}, false},
    {"SpecialFactoryUpdate", 1, 1, 21, 'P', UPDT_PATH_ROLLBACK,
     "fail to specially upgrade factory partition",
     {"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80"}, false},
    {"EmmcScan", 0, 0, 19, 'P', UPDT_PATH_RETURN, "Fail to initialize patch info",
     {"A:10", "P:0", "P:10"}, false},
    {"EmmcBackup", 0, 0, 15, 'P', UPDT_PATH_RETURN, "failed to backup images",
     {"A:10", "P:0", "P:10", "P:20"}, false},
    {"EmmcInstall", 0, 0, 16, 'P', UPDT_PATH_RETURN, "failed to install images",
     {"A:10", "P:0", "P:10", "P:20", "P:30"}, true},
    {"EmmcVerify", 0, 0, 21, 'P', UPDT_PATH_RETURN, "failed to verify images",
     {"A:10", "P:0", "P:10", "P:20", "P:30", "P:40"}, true},
};

class FlashFailure : public FlashStep, public testing::WithParamInterface<FailureCase> {};

TEST_P(FlashFailure, EndsWithItsCodeStageAndPath)
{
    const FailureCase &c = GetParam();
    const std::string name = c.name;
    const std::string device = c.bBootPartitions ? "/dev/qiroboot2" : "/dev/sda4";
    qirotest::LoopDevice emmc;
    if (!c.bBootPartitions) { {
        ASSERT_TRUE(emmc.Create({"/dev/sda4"}, 16 << 20, "ext2"));
    }
    }
    gSupportEmmcBoot = !c.bBootPartitions;
    gIsGroupUpdate = c.bGroup;
    ASSERT_TRUE(WriteOldImages(device));

    updtest::PatchContent content;
    content.bGrubCksum = name != "Scan" && name != "EmmcScan";
    if (name == "BootMountAfterScript") // the patch's script spoils the mount point
        content.ubootScript = "rmdir /tmp/bootmnt; echo > /tmp/bootmnt\n";
    Prepare(content);
    if (name == "BootMountForI211Removal") {
        ASSERT_TRUE(WriteFile(kBootMnt, "not a directory"));
    }
    if (name == "PatchDirectoryGone")
        qirotest::RemoveTree(kPatch);
    if (name == "Backup" || name == "EmmcBackup") {
        ASSERT_TRUE(WriteFile("/volume1/qirob@ckup", "not a directory"));
    }
    if (name == "Install" || name == "EmmcInstall") {
        ASSERT_TRUE(EditChecksumLine("rd.gz", LineEdit::Drop));
    }
    if (name == "VerifyInGroupMode" || name == "EmmcVerify") {
        ASSERT_TRUE(EditChecksumLine("zImage", LineEdit::Spoil));
    }
    if (name == "SpecialFactoryUpdate") { // the patch lacks "grub.conf"
        ASSERT_TRUE(WriteFile(InPatch(".update_qiroboot1"), ""));
    }

    FlashResult r = Flash(c.bBootPartitions);

    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.stage, r.stage);
    EXPECT_EQ(c.path, r.path);
    EXPECT_EQ(c.path == UPDT_PATH_ROLLBACK ? 0 : 1, r.bNoRollback);
    EXPECT_TRUE(log_.Contains(c.log)) << log_.Dump();
    EXPECT_FALSE(log_.Contains("==== Finish flash update ===="));
    EXPECT_THAT(progress_.Values(), ElementsAreArray(c.progress));
    EXPECT_FALSE(updtest::IsMounted(kBootMnt));
    if (name == "BootMountForI211Removal" || name == "PatchDirectoryGone")
        return;

    DeviceLook look = LookAt(device, {"zImage"});
    ASSERT_EQ(1u, look.contents.size());
    if (c.bRestored) {
        EXPECT_EQ("old zImage", look.contents[0]);
    }
    if (name == "SpecialFactoryUpdate") {
        std::vector<qirotest::LogLine> retries =
            log_.Find("failed to specially update factory partition, retry ");
        ASSERT_EQ(5u, retries.size());
        for (const qirotest::LogLine &line : retries)
            EXPECT_EQ(LOG_INFO, line.priority & LOG_PRIMASK);
        EXPECT_EQ(5u, log_.Find("Failed to update grub.conf on qiroboot1").size());
    }
    if (c.bGroup) { // no backup, and what was installed stays
        EXPECT_FALSE(FileExists("/volume1/qirob@ckup"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FlashFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
