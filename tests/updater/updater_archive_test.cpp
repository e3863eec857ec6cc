// The archive step on a real target volume (an ext4 loop device at
// /volume1), with the disk's system partition "/dev/md0" mounted by the step
// at "/tmpRoot", and a patch whose directory name needs quoting.
#include "updater.h"

#include "checksum_file.h"
#include "log_capture.h"
#include "progress_recorder.h"
#include "qirosystem.h"
#include "sandbox.h"
#include "update_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using qirotest::FileExists;
using qirotest::ReadFile;
using qirotest::WriteFile;
using testing::ElementsAre;
using testing::HasSubstr;
using updtest::kPatchDir;
using updtest::kVolume;

namespace {

const std::string kPatch = kPatchDir;
const std::string kVol = kVolume;

std::string OnVolume(const std::string &name)
{
    return kVol + "/" + name;
}

std::string InPatch(const std::string &name)
{
    return kPatch + "/" + name;
}

// The archive step's patch record: only the four extract sizes count.
PatchVersionInfo Sizes(int64_t extract, int64_t package = 0, int64_t indexdb = 0,
                       int64_t hdpack = 0)
{
    PatchVersionInfo patch = {};
    patch.extractSize = extract;
    patch.packageExtractSize = package;
    patch.indexdbExtractSize = indexdb;
    patch.qirohdpackImgExtractSize = hdpack;
    return patch;
}

class ArchiveStep : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(log_.Ok());
        ASSERT_TRUE(progress_.Ok());
        ASSERT_TRUE(updtest::WritePlatform());
    }

    // A volume of cbVolume bytes and a patch, entered.
    void Prepare(uint64_t cbVolume, const updtest::PatchContent &content)
    {
        ASSERT_TRUE(volume_.Create(cbVolume));
        ASSERT_TRUE(updtest::BuildPatch(content));
        ASSERT_TRUE(updtest::EnterPatch());
    }

    qirotest::LogCapture log_;
    qirotest::ProgressRecorder progress_;
    updtest::Volume volume_;
};

// What the volume must hold after the archive was placed by moving it.
void ExpectMovedArchive(const std::string &original)
{
    EXPECT_FALSE(FileExists(InPatch("hda1.tgz")));
    EXPECT_EQ(original, ReadFile(OnVolume("QiroUpgrade.tar.gz")));
    // Exactly one line, and it verifies: cksum's line with the base name,
    // then the sample's pos and sum.
    std::vector<std::string> lines = updtest::Lines(ReadFile(OnVolume("checksum.qiro")));
    ASSERT_EQ(1u, lines.size());
    qirotest::ChecksumEntry entry;
    ASSERT_TRUE(qirotest::ChecksumEntryMake(kVol, "QiroUpgrade.tar.gz", &entry));
    EXPECT_THAT(lines[0], testing::StartsWith(entry.crc + " " + entry.size + " QiroUpgrade.tar.gz "));
    EXPECT_EQ(0, QIROPatchChecksumVerify(kVolume));
}

TEST_F(ArchiveStep, MovesTheArchiveAndPackagesAndCopiesThePatchForMigration)
{
    Prepare(64 << 20, updtest::PatchContent());
    // Left by an earlier run: replaced, not nested into.
    ASSERT_TRUE(WriteFile(OnVolume("QiroUpgradePackages/stale.spk"), "old"));
    const std::string archive = ReadFile(InPatch("hda1.tgz"));
    const std::string patchSums = ReadFile(InPatch("checksum.qiro"));
    const std::string pkgA = ReadFile(InPatch("packages/pkgA.spk"));

    // More than the volume holds: moved, not decompressed.
    PatchVersionInfo patch = Sizes(1 << 20, 100, 100, 100);
    EXPECT_EQ(0, UPDTMoveUpgradeFiles(&patch, 0));

    EXPECT_TRUE(log_.Contains("Require 1059116 KB > free space")) << log_.Dump();
    EXPECT_TRUE(log_.Contains("Move hda1.tgz to QiroUpgrade.tar.gz"));
    ExpectMovedArchive(archive);
    EXPECT_THAT(progress_.Values(), ElementsAre("C:70"));

    EXPECT_EQ(pkgA, ReadFile(OnVolume("QiroUpgradePackages/pkgA.spk")));
    EXPECT_FALSE(FileExists(OnVolume("QiroUpgradePackages/stale.spk")));
    EXPECT_FALSE(FileExists(OnVolume("QiroUpgradePackages/packages")));
    EXPECT_TRUE(FileExists(OnVolume("QiroUpgradeIndexdb.txz")));
    EXPECT_TRUE(FileExists(OnVolume("QiroUpgradeQirohdpackImg.txz")));
    for (const char *name : {"packages", "indexdb.txz", "qirohdpack_img.txz"})
        EXPECT_FALSE(FileExists(InPatch(name))) << name;
    char cwd[4096];
    EXPECT_STREQ(kPatchDir, getcwd(cwd, sizeof(cwd)));

    // The recover patch on the system partition: the patch's plain files but
    // the archives and the checksum file, with their own lines of the
    // patch's checksum file, verifying.
    EXPECT_FALSE(updtest::IsMounted("/tmpRoot"));
    ASSERT_TRUE(updtest::MountSystemPartition("/mnt/sys"));
    const std::string recover = "/mnt/sys/.qiro/patch";
    std::set<std::string> expected;
    for (const std::string &line : updtest::Lines(patchSums)) {
        std::istringstream fields(line);
        std::string crc, size, name;
        fields >> crc >> size >> name;
        if (name.find('/') == std::string::npos && name != "hda1.tgz" &&
            name != "indexdb.txz" && name != "qirohdpack_img.txz") {
            expected.insert(line);
            EXPECT_TRUE(FileExists(recover + "/" + name)) << name;
        }
    }
    std::vector<std::string> copied = updtest::Lines(ReadFile(recover + "/checksum.qiro"));
    EXPECT_EQ(expected, std::set<std::string>(copied.begin(), copied.end()));
    EXPECT_EQ(expected.size(), copied.size());
    EXPECT_EQ(0, QIROPatchChecksumVerify(recover.c_str()));
    EXPECT_TRUE(log_.Contains("successfully backup image for system migration in path "
                              "(/tmpRoot/.qiro/patch)."));
    qirotest::Unmount("/mnt/sys");
}

TEST_F(ArchiveStep, DecidesBetweenDecompressingAndMovingByFreeSpace)
{
    // usbvarn: no system-migration copy, which keeps the run short.
    ASSERT_TRUE(updtest::WritePlatform("usbvarn=\"yes\"\n"));
    Prepare(48 << 20, updtest::PatchContent());
    const std::string archive = ReadFile(InPatch("hda1.tgz"));

    struct Case {
        const char *what;
        int64_t spare;  // free KB minus the sizes' total
        bool bForce;
        bool bZero;     // all four sizes 0
        const char *placed;
        const char *log;
    } cases[] = {
        {"exactly total + 10240 KB free", 10240, false, false, "QiroUpgrade.tar", nullptr},
        {"one KB less", 10239, false, false, "QiroUpgrade.tar.gz", "Require "},
        {"-x whatever the room", -(1 << 20), true, false, "QiroUpgrade.tar", nullptr},
        {"sizes summing to 0", 0, false, true, "QiroUpgrade.tar.gz", "Bad parameters 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log_.Clear();
        int64_t freeKB = (int64_t)volume_.FreeKB();
        int64_t total = freeKB - c.spare;
        // Spread over the four sizes, as a patch has them.
        PatchVersionInfo patch = c.bZero ? Sizes(0) : Sizes(total - 30, 10, 10, 10);
        ASSERT_EQ(0, UPDTMoveUpgradeFiles(&patch, c.bForce ? 1 : 0));

        ASSERT_TRUE(FileExists(OnVolume(c.placed)));
        if (std::string(c.placed) == "QiroUpgrade.tar") {
            EXPECT_TRUE(log_.Contains("Decompress hda1.tgz to QiroUpgrade.tar"));
            EXPECT_FALSE(FileExists(OnVolume("QiroUpgrade.tar.gz")));
            EXPECT_EQ(archive, ReadFile(InPatch("hda1.tgz"))); // stays in the patch
            EXPECT_EQ(64u * 1024, ReadFile(OnVolume("QiroUpgrade.tar")).size());
            EXPECT_EQ(1u, updtest::Lines(ReadFile(OnVolume("checksum.qiro"))).size());
            EXPECT_EQ(0, QIROPatchChecksumVerify(kVolume));
        } else {
            ExpectMovedArchive(archive);
            EXPECT_FALSE(FileExists(OnVolume("QiroUpgrade.tar")));
        }
        if (c.log) {
            EXPECT_TRUE(log_.Contains(c.log)) << log_.Dump();
        }
        if (c.spare == 10239) {
            EXPECT_TRUE(log_.Contains("Require " + std::to_string(total + 10240) +
                                      " KB > free space " + std::to_string(freeKB) + " KB"))
                << log_.Dump();
        }

        // Back to the patch as it was, for the next case.
        UPDTRemoveUpgradeFiles();
        unlink(OnVolume("checksum.qiro").c_str());
        ASSERT_TRUE(FileExists(InPatch("hda1.tgz")));
        ASSERT_TRUE(WriteFile(InPatch("packages/pkgA.spk"), "again"));
    }
    EXPECT_FALSE(updtest::IsMounted("/tmpRoot"));
    ASSERT_TRUE(updtest::MountSystemPartition("/mnt/sys"));
    EXPECT_FALSE(FileExists("/mnt/sys/.qiro"));
    qirotest::Unmount("/mnt/sys");
}

TEST(DecompressProgress, FollowsTheFormula)
{
    struct Case {
        int64_t cbWritten;
        int64_t kbExpected;
        int progress;
    } cases[] = {
        {100 * 1024, 300, 23},       // q = 33, times 0.7
        {300 * 1024, 300, 70},       // all written
        {1023, 1, 0},                // whole KB only
        {150 * 1024 + 1023, 300, 35},
        {600 * 1024, 300, 140},      // more than announced (written as 100)
        {0, 300, 0},
        {100 * 1024, 0, 0},          // unknown size: never a division by zero
        {100 * 1024, -5, 0},         // nor a negative value, read as an error code
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.progress, UPDTDecompressProgress(c.cbWritten, c.kbExpected))
            << c.cbWritten << " bytes of " << c.kbExpected << " KB";
}

TEST_F(ArchiveStep, WritesRisingProgressWhileDecompressing)
{
    ASSERT_TRUE(updtest::WritePlatform("usbvarn=\"yes\"\n"));
    // Some 48 MB that xz needs seconds for.
    const uint64_t cbRaw = 48ull << 20;
    updtest::PatchContent content;
    content.cbArchive = cbRaw;
    Prepare(160 << 20, content);

    PatchVersionInfo patch = Sizes((int64_t)(cbRaw >> 10), 10, 10, 10);
    ASSERT_EQ(0, UPDTMoveUpgradeFiles(&patch, 0));

    struct stat st;
    ASSERT_EQ(0, stat(OnVolume("QiroUpgrade.tar").c_str(), &st));
    EXPECT_EQ((off_t)cbRaw, st.st_size);
    EXPECT_EQ(0, QIROPatchChecksumVerify(kVolume));

    // 'C' values while xz runs, rising, within 0..70; then 'C' 70 once the
    // archive is in place.
    std::vector<std::string> values = progress_.Values();
    ASSERT_GE(values.size(), 3u) << testing::PrintToString(values);
    EXPECT_EQ("C:70", values.back());
    std::vector<int> percents;
    for (size_t i = 0; i + 1 < values.size(); i++) {
        ASSERT_EQ("C:", values[i].substr(0, 2));
        percents.push_back(std::stoi(values[i].substr(2)));
    }
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()))
        << testing::PrintToString(values);
    EXPECT_LE(percents.back(), 70);
    EXPECT_GT(percents.back(), percents.front()) << testing::PrintToString(values);
}

TEST_F(ArchiveStep, FailsWith26AndTakesBackWhatWasPlaced)
{
    ASSERT_TRUE(updtest::WritePlatform("usbvarn=\"yes\"\n"));
    struct Case {
        const char *what;
        uint64_t cbVolume;
        uint64_t cbArchive;
        int bForce;
        const char *log;
    } cases[] = {
        // xz fails on a file that is no xz archive; its partial output goes.
        {"xz exits with an error", 32 << 20, 64 * 1024, 1, "UPDTExecute("},
        // "not enough room" for real: mv stops half-way.
        {"the volume fills up during the move", 24 << 20, 40 << 20, 0, "UPDTExecute(/bin/mv -f "},
        // The checksum line cannot reach the volume: the moved archive goes
        // back to the patch, the only place it has left.
        {"the checksum line cannot be written", 32 << 20, 64 * 1024, 0,
         "Failed to write checksum of /volume1/QiroUpgrade.tar.gz under /volume1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log_.Clear();
        updtest::Volume volume;
        updtest::PatchContent content;
        content.cbArchive = c.cbArchive;
        ASSERT_TRUE(volume.Create(c.cbVolume));
        ASSERT_TRUE(updtest::BuildPatch(content));
        ASSERT_TRUE(updtest::EnterPatch());
        if (c.bForce) {
            ASSERT_TRUE(WriteFile(InPatch("hda1.tgz"), "not an xz archive " + updtest::Noise(1000)));
        }
        if (std::string(c.what).find("checksum") != std::string::npos) {
            ASSERT_EQ(0, symlink("/dev/full", OnVolume("checksum.qiro").c_str()));
        }
        const std::string archive = ReadFile(InPatch("hda1.tgz"));

        PatchVersionInfo patch = Sizes(1 << 30);
        EXPECT_EQ(26, UPDTMoveUpgradeFiles(&patch, c.bForce));

        EXPECT_TRUE(log_.Contains(c.log)) << log_.Dump();
        EXPECT_TRUE(log_.Contains("Fail to move/extract hda1 and packages!!"));
        EXPECT_FALSE(FileExists(OnVolume("QiroUpgrade.tar")));
        EXPECT_FALSE(FileExists(OnVolume("QiroUpgrade.tar.gz")));
        EXPECT_EQ(archive, ReadFile(InPatch("hda1.tgz")));
        // The package archives stay in the patch; no 'C' 70.
        EXPECT_TRUE(FileExists(InPatch("packages/pkgA.spk")));
        EXPECT_FALSE(FileExists(OnVolume("QiroUpgradePackages")));
        for (const std::string &v : progress_.Values())
            EXPECT_NE("C:70", v);
        qirotest::Unmount(kVolume);
    }
}

// Kills the first child process of this process that runs this program
// (the decompression's forked child, not its shell or xz).
class ChildKiller {
public:
    ChildKiller() : thread_([this] { Loop(); }) {}
    ~ChildKiller()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void Loop()
    {
        char self[PATH_MAX] = "";
        if (readlink("/proc/self/exe", self, sizeof(self) - 1) < 0)
            return;
        while (!stop_) {
            DIR *proc = opendir("/proc");
            while (struct dirent *e = proc ? readdir(proc) : nullptr) {
                pid_t pid = atoi(e->d_name);
                std::istringstream stat(ReadFile("/proc/" + std::string(e->d_name) + "/stat"));
                std::string comm, state;
                pid_t ppid = 0;
                char exe[PATH_MAX] = "";
                std::string link = "/proc/" + std::string(e->d_name) + "/exe";
                if (pid > 0 && stat >> pid >> comm >> state >> ppid && ppid == getpid() &&
                    readlink(link.c_str(), exe, sizeof(exe) - 1) > 0 && strcmp(exe, self) == 0) {
                    kill(pid, SIGKILL);
                    stop_ = true;
                }
            }
            if (proc)
                closedir(proc);
            usleep(10 * 1000);
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ArchiveStep, DecompressionChildKilledOrNotWaitableFailsWith26)
{
    ASSERT_TRUE(updtest::WritePlatform("usbvarn=\"yes\"\n"));
    updtest::PatchContent content;
    content.cbArchive = 24 << 20;
    Prepare(96 << 20, content);
    const std::string archive = ReadFile(InPatch("hda1.tgz"));

    for (const char *what : {"killed", "not waitable"}) {
        SCOPED_TRACE(what);
        log_.Clear();
        PatchVersionInfo patch = Sizes(0);
        int result;
        if (std::string(what) == "killed") {
            ChildKiller killer;
            result = UPDTMoveUpgradeFiles(&patch, 1);
        } else {
            // The child is reaped by the kernel: its status is lost.
            signal(SIGCHLD, SIG_IGN);
            result = UPDTMoveUpgradeFiles(&patch, 1);
            signal(SIGCHLD, SIG_DFL);
        }
        EXPECT_EQ(26, result);
        EXPECT_TRUE(log_.Contains(std::string(what) == "killed"
                                      ? "decompression ended by signal 9"
                                      : "failed to wait for the decompression"))
            << log_.Dump();
        EXPECT_EQ(archive, ReadFile(InPatch("hda1.tgz")));
        EXPECT_TRUE(FileExists(InPatch("packages")));
    }
}

TEST_F(ArchiveStep, WithoutTheArchiveMovesOnlyThePackages)
{
    ASSERT_TRUE(updtest::WritePlatform("usbvarn=\"yes\"\n"));
    updtest::PatchContent content;
    content.cbArchive = 0;
    Prepare(32 << 20, content);

    PatchVersionInfo patch = Sizes(300, 10, 10, 10);
    EXPECT_EQ(0, UPDTMoveUpgradeFiles(&patch, 0));
    EXPECT_THAT(progress_.Values(), ElementsAre("C:70"));
    EXPECT_FALSE(FileExists(OnVolume("checksum.qiro")));
    EXPECT_FALSE(FileExists(OnVolume("QiroUpgrade.tar")));
    EXPECT_FALSE(FileExists(OnVolume("QiroUpgrade.tar.gz")));
    EXPECT_TRUE(FileExists(OnVolume("QiroUpgradePackages/pkgB.spk")));
    EXPECT_TRUE(FileExists(OnVolume("QiroUpgradeIndexdb.txz")));
}

TEST_F(ArchiveStep, SelectsChecksumLinesByFixedNameWithoutAShell)
{
    // Names that a shell would run or split, that a pattern would widen
    // ("rd.gz" matches "rdXgz"), or that look like options.
    updtest::PatchContent content;
    content.extraFiles = {"$(touch${IFS}INJECTED)", ";touch${IFS}INJECTED2;", "rdXgz", "-e"};
    Prepare(32 << 20, content);
    const std::string patchSums = ReadFile(InPatch("checksum.qiro"));

    PatchVersionInfo patch = Sizes(1 << 30);
    EXPECT_EQ(0, UPDTMoveUpgradeFiles(&patch, 0));

    ASSERT_TRUE(updtest::MountSystemPartition("/mnt/sys"));
    const std::string recover = "/mnt/sys/.qiro/patch";
    std::vector<std::string> copied = updtest::Lines(ReadFile(recover + "/checksum.qiro"));
    for (const char *name : {"$(touch${IFS}INJECTED)", ";touch${IFS}INJECTED2;", "rdXgz", "-e",
                             "rd.gz", "zImage", "VERSION"}) {
        EXPECT_TRUE(FileExists(recover + "/" + name)) << name;
        // Every line of the name, once per name that it contains.
        EXPECT_EQ(1, std::count_if(copied.begin(), copied.end(), [&](const std::string &l) {
                      return l.find(std::string(" ") + name + " ") != std::string::npos;
                  })) << name << "\n" << testing::PrintToString(copied);
    }
    EXPECT_EQ(0, QIROPatchChecksumVerify(recover.c_str()));
    for (const char *dir : {kPatchDir, "/", "/tmp"}) {
        EXPECT_FALSE(FileExists(std::string(dir) + "/INJECTED")) << dir;
        EXPECT_FALSE(FileExists(std::string(dir) + "/INJECTED2")) << dir;
    }
    qirotest::Unmount("/mnt/sys");
}

// The platform flags are read once per process: one process per platform.
class SystemMigrationFailure : public ArchiveStep, public testing::WithParamInterface<bool> {};

TEST_P(SystemMigrationFailure, IsFatalOnlyOnDualHead)
{
    const bool bDualHead = GetParam();
    ASSERT_TRUE(updtest::WritePlatform(bDualHead ? "support_dual_head=\"yes\"\n" : ""));
    Prepare(32 << 20, updtest::PatchContent());
    // A patch file that its checksum file does not list.
    ASSERT_TRUE(WriteFile(InPatch("unlisted.bin"), "x"));

    PatchVersionInfo patch = Sizes(1 << 30);
    EXPECT_EQ(bDualHead ? 61 : 0, UPDTMoveUpgradeFiles(&patch, 0));

    EXPECT_TRUE(log_.Contains("failed to get checksum, file(unlisted.bin), Error[1]"))
        << log_.Dump();
    EXPECT_TRUE(log_.Contains("fail to back up image to /tmpRoot/.qiro/patch"));
    EXPECT_FALSE(updtest::IsMounted("/tmpRoot"));
    // On a dual-head system nothing is placed; elsewhere the update goes on.
    EXPECT_EQ(!bDualHead, FileExists(OnVolume("QiroUpgrade.tar.gz")));
    EXPECT_EQ(bDualHead, log_.Contains("Failed to backup image"));
}

INSTANTIATE_TEST_SUITE_P(Platforms, SystemMigrationFailure, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "DualHead" : "SingleHead";
                         });

TEST_F(ArchiveStep, RemoveUpgradeFilesTakesAwayWhatWasPlaced)
{
    ASSERT_TRUE(volume_.Create(32 << 20));
    ASSERT_TRUE(qirotest::MakeDirs(kPatch));
    snprintf(gUpdateDir, sizeof(gUpdateDir), "%s", kPatchDir);
    const char *placed[] = {"QiroUpgrade.tar", "QiroUpgrade.tar.gz", "QiroUpgradeIndexdb.txz",
                            "QiroUpgradeQirohdpackImg.txz", "QiroUpgradePackages/a/b.spk"};

    // None of them was placed by this process: the archive on the volume is
    // an earlier run's, and giving it to the patch would make a retry
    // install that older system.
    struct Case {
        const char *what;
        bool bPatchHasArchive;
    } cases[] = {
        {"the patch still has hda1.tgz", true},
        {"the patch has no hda1.tgz", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : placed)
            ASSERT_TRUE(WriteFile(OnVolume(name), name));
        ASSERT_TRUE(WriteFile(OnVolume("checksum.qiro"), "line\n"));
        unlink(InPatch("hda1.tgz").c_str());
        if (c.bPatchHasArchive) {
            ASSERT_TRUE(WriteFile(InPatch("hda1.tgz"), "patch copy"));
        }

        UPDTRemoveUpgradeFiles();

        for (const char *name : placed)
            EXPECT_FALSE(FileExists(OnVolume(name))) << name;
        EXPECT_FALSE(FileExists(OnVolume("QiroUpgradePackages")));
        EXPECT_EQ("line\n", ReadFile(OnVolume("checksum.qiro")));
        EXPECT_EQ(c.bPatchHasArchive, FileExists(InPatch("hda1.tgz")));
        EXPECT_EQ(c.bPatchHasArchive ? "patch copy" : "", ReadFile(InPatch("hda1.tgz")));
    }
}

// The archive that this run moved out of the patch goes back there when the
// step fails after the move, even when mv moved it and then failed.
TEST_F(ArchiveStep, TheArchiveThisRunMovedGoesBackToThePatch)
{
    ASSERT_TRUE(updtest::WritePlatform("usbvarn=\"yes\"\n"));
    Prepare(32 << 20, updtest::PatchContent());
    const std::string archive = ReadFile(InPatch("hda1.tgz"));
    ASSERT_EQ(0, rename("/bin/mv", "/bin/mv.real"));
    ASSERT_TRUE(qirotest::InstallTool("/bin/mv", "#!/bin/sh\n/bin/mv.real \"$@\"\nexit 1\n"));

    PatchVersionInfo patch = Sizes(1 << 30);
    EXPECT_EQ(26, UPDTMoveUpgradeFiles(&patch, 0));

    EXPECT_EQ(archive, ReadFile(InPatch("hda1.tgz")));
    EXPECT_FALSE(FileExists(OnVolume("QiroUpgrade.tar.gz")));
    ASSERT_EQ(0, rename("/bin/mv.real", "/bin/mv"));
}

} // namespace
