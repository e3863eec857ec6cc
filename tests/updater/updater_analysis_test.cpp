#include "updater.h"

#include "log_capture.h"
#include "sandbox.h"
#include "system_disk.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/mount.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace qirotest;

namespace {

const int kPri = LOG_USER | LOG_ERR;
// Beside the program, outside the volumes that the tests mount.
const char *const kPatchDir = "/tmp/upd@te";
const char *const kMessageFile = "/tmp/update.message";
const char *const kUpdateLog = "/var/log/qiroupdate.log";
const char *const kUnique = "qiro_x86_ds920";
const char *const kSysVolumeText =
    "System volume is insufficient to extract upgrade patch, please backup all files and "
    "restore to factory default.";

struct Version {
    int major;
    int minor;
    int build;
};

std::string VersionKeys(const Version &v)
{
    char sz[256];
    snprintf(sz, sizeof(sz),
             "majorversion=\"%d\"\nminorversion=\"%d\"\nbuildphase=\"0\"\n"
             "productversion=\"%d.%d\"\nbuildnumber=\"%d\"\n",
             v.major, v.minor, v.major, v.minor, v.build);
    return sz;
}

// A system below root: its version and its platform settings.
bool WriteSystem(const std::string &root, const Version &v, const std::string &unique, bool bRaid)
{
    std::string conf = "unique=\"" + unique + "\"\n" + (bRaid ? "supportraid=\"yes\"\n" : "");
    return WriteFile(root + "/etc.defaults/VERSION", VersionKeys(v)) &&
           WriteFile(root + "/etc.defaults/qiroinfo.conf", conf);
}

struct PatchLayout {
    Version version;
    std::string unique;
    long long extractKB;
    long long packageKB;
};

bool WritePatch(const PatchLayout &p)
{
    return WriteFile(std::string(kPatchDir) + "/VERSION",
                     VersionKeys(p.version) + "unique=\"" + p.unique + "\"\n" +
                         "extractsize=\"" + std::to_string(p.extractKB) + "\"\n" +
                         "packageextractsize=\"" + std::to_string(p.packageKB) + "\"\n" +
                         "indexdbextractsize=\"100\"\nqirohdpackimgextractsize=\"200\"\n");
}

// What the user interface would show, "" when nothing was left for it.
std::string ExtraMessage()
{
    return ReadFile(kMessageFile);
}

std::string ExtraMessageLine(const std::string &text)
{
    return "extramsg=\"" + text + "\"\n";
}

// The analysis as the update run calls it, in a process of its own so that
// the platform flags come from the settings just written.
int Analyze(int isRamdisk)
{
    return (int)InChild([&] {
        PatchVersionInfo patch;
        return (long)UPDTAnalyzePatch(isRamdisk, &patch);
    });
}

bool MountedAt(const std::string &path)
{
    return ReadFile("/proc/mounts").find(" " + path + " ") != std::string::npos;
}

class Analysis : public testing::Test {
protected:
    void SetUp() override
    {
        snprintf(gUpdateDir, sizeof(gUpdateDir), "%s", kPatchDir);
        Reset();
    }
    // The running system at build 7300 on a RAID platform, patch_ in the
    // patch directory, nothing told to the user or logged yet.
    void Reset()
    {
        unlink(kMessageFile);
        unlink(kUpdateLog);
        ASSERT_TRUE(WriteSystem("", {6, 2, 7300}, kUnique, true));
        ASSERT_TRUE(WritePatch(patch_));
    }

    // Fits the sandbox's system device ("/dev/md0", 128 MiB) with room.
    PatchLayout patch_ = {{6, 2, 7400}, kUnique, 60000, 1000};
};

TEST_F(Analysis, PassesAPatchForThisModelAndLogsTheUpgrade)
{
    patch_.unique = "QIRO_X86_DS920";
    Reset();
    LogCapture log;
    EXPECT_EQ(0, Analyze(0));
    EXPECT_EQ("", ExtraMessage());
    EXPECT_NE(std::string::npos,
              ReadFile(kUpdateLog).find("\tUpgrade from version 6.2.7300 to version 6.2.7400\n"))
        << ReadFile(kUpdateLog);
    EXPECT_FALSE(log.Contains("CheckPackageSize")) << "build 7300 needs no package room";
}

struct StopCase {
    const char *szWhat;
    std::function<bool(PatchLayout &)> change; // false: setup failed
    int code;
    std::string message;   // a line of the system log
    std::string extramsg;  // what the user is told, "" for nothing
};

TEST_F(Analysis, StopsAtTheFirstFailedCheckWithItsCode)
{
    const StopCase cases[] = {
        {"no patch VERSION", [](PatchLayout &) { return unlink("/tmp/upd@te/VERSION") == 0; }, 7,
         "the file [/tmp/upd@te/VERSION]", ""},
        {"no system VERSION", [](PatchLayout &) { return unlink("/etc.defaults/VERSION") == 0; }, 6,
         "fail to read major version in ///etc.defaults/VERSION", ""},
        {"older patch",
         [](PatchLayout &p) {
             p.version.build = 7200;
             return WritePatch(p);
         },
         10, "orgBuildNumber = 7300, newBuildNumber=7200", ""},
        {"system too old to update directly",
         [](PatchLayout &) { return WriteSystem("", {6, 0, 5000}, kUnique, true); }, 20,
         "orgQUELMVersion=600", ExtraMessageLine("Please upgrade to QUELM 5.2-5565 first.")},
        {"other model",
         [](PatchLayout &p) {
             p.unique = "qiro_arm_ds118";
             return WritePatch(p);
         },
         12, "Org Unique = [qiro_x86_ds920], New Unique=[qiro_arm_ds118]", ""},
    };
    for (const StopCase &c : cases) {
        Reset();
        PatchLayout patch = patch_;
        ASSERT_TRUE(c.change(patch)) << c.szWhat;
        LogCapture log;
        EXPECT_EQ(c.code, Analyze(0)) << c.szWhat;
        EXPECT_TRUE(log.Contains(c.message, kPri)) << c.szWhat << "\n" << log.Dump();
        EXPECT_EQ(c.extramsg, ExtraMessage()) << c.szWhat;
    }
}

TEST_F(Analysis, NeedsTheExtractedPatchAndAMarginOnTheRaidDevice)
{
    // 40 MiB: 40960 KB, of which 10240 stay free.
    LoopDevice md0;
    ASSERT_TRUE(md0.Create({"/dev/md0"}, 40ull << 20, ""));

    patch_.extractKB = 30720;
    Reset();
    EXPECT_EQ(0, Analyze(0));
    EXPECT_EQ("", ExtraMessage());

    patch_.extractKB = 30721;
    Reset();
    LogCapture log;
    EXPECT_EQ(16, Analyze(0));
    EXPECT_EQ(ExtraMessageLine(kSysVolumeText), ExtraMessage());
    EXPECT_TRUE(log.Contains("System Partition is not sufficient. (40960 < 40961)", kPri))
        << log.Dump();
    EXPECT_EQ("", ReadFile(kUpdateLog)) << "stopped before the version checks";
}

struct RaidDeviceCase {
    const char *szWhat;
    std::function<bool()> make;
    const char *szMessage;
};

TEST(SysPartition, RaidDeviceOfUnknownSizeIsNotSufficient)
{
    ASSERT_TRUE(WritePlatformConf(kUnique, true));
    const RaidDeviceCase cases[] = {
        {"no device", [] { return unlink("/dev/md0") == 0; }, "Failed to open [/dev/md0]"},
        {"not a block device", [] { return WriteFile("/dev/md0", std::string(1 << 20, 'x')); },
         "Failed to ioctl get size [BLKGETSIZE64]"},
    };
    for (const RaidDeviceCase &c : cases) {
        ASSERT_TRUE(c.make()) << c.szWhat;
        LogCapture log;
        EXPECT_EQ(0, InChild([] { return (long)UPDTIsSysPartitionSufficient(0); })) << c.szWhat;
        EXPECT_TRUE(log.Contains(c.szMessage, kPri)) << c.szWhat << "\n" << log.Dump();
    }
}

struct SdaCase {
    std::string sda1; // what sfdisk prints for the partitions
    std::string sda3;
    long long kbCapacity; // -1: no size found
    const char *szMessage; // NULL: none
};

TEST(SysPartition, WithoutRaidSizesPartitionOneOrItsResizableCapacity)
{
    ASSERT_TRUE(WritePlatformConf(kUnique, false));
    ASSERT_TRUE(InstallSfdisk());
    const std::string sda3After = PartitionLine("/dev/sda3", 1333332, 4000000, "fd");
    const std::string sda3At = PartitionLine("/dev/sda3", 1333331, 4000000, "fd");
    const SdaCase cases[] = {
        {PartitionLine("/dev/sda1", 2048, 530082, "fd"), sda3After, 361431, NULL},
        {PartitionLine("/dev/sda1", 2048, 273042, "fd"), sda3After, 361431, NULL},
        {PartitionLine("/dev/sda1", 2048, 530082, "fd"), sda3At, 265041,
         "System Partition is not resizeable. (1333331)"},
        {PartitionLine("/dev/sda1", 2048, 600001, "fd"), sda3After, 300000, NULL},
        {PartitionLine("/dev/sda1", 2048, 530082, "fd"), "", 265041,
         "RCPartitionConfigs(/dev/sda3) failed"},
        {"/dev/sda1 2048 532129 530082 fd\n", sda3After, -1, "RCPartitionConfigs(/dev/sda1) failed"},
    };
    for (const SdaCase &c : cases) {
        ASSERT_TRUE(SetSfdiskOutput("sda", 1, c.sda1) && SetSfdiskOutput("sda", 3, c.sda3));
        for (long long kbNeeded : {c.kbCapacity - 10240, c.kbCapacity - 10239}) {
            LogCapture log;
            long fits = InChild([&] { return (long)UPDTIsSysPartitionSufficient(kbNeeded); });
            EXPECT_EQ(c.kbCapacity >= 0 && kbNeeded == c.kbCapacity - 10240, fits)
                << c.sda1 << c.sda3 << kbNeeded;
            if (c.szMessage != NULL) {
                EXPECT_TRUE(log.Contains(c.szMessage, kPri)) << c.sda1 << c.sda3 << log.Dump();
            }
            if (c.kbCapacity >= 0 && !fits) {
                std::string text = "System Partition is not sufficient. (" +
                                   std::to_string(c.kbCapacity) + " < " +
                                   std::to_string(kbNeeded + 10240) + ")";
                EXPECT_TRUE(log.Contains(text, kPri)) << log.Dump();
            }
        }
    }
    EXPECT_NE(std::string::npos, SfdiskCalls().find("-l -uS -N1 /dev/sda\n"));
    EXPECT_NE(std::string::npos, SfdiskCalls().find("-l -uS -N3 /dev/sda\n"));
}

TEST_F(Analysis, WithoutRaidAnUnreadablePartitionIsTooSmall)
{
    ASSERT_TRUE(WriteSystem("", {6, 2, 7300}, kUnique, false));
    ASSERT_TRUE(InstallSfdisk());
    EXPECT_EQ(16, Analyze(0));
    EXPECT_EQ(ExtraMessageLine(kSysVolumeText), ExtraMessage());
}

struct Volume {
    std::string path;
    int kb;
    bool bReadOnly;
};

struct PackageRoomCase {
    std::vector<Volume> volumes; // mounted in this order
    int code;
    std::string found; // the line that tells what was found; "" for none
};

TEST_F(Analysis, BeforeBuild7278AnInternalVolumeNeedsTwiceThePackages)
{
    // The packages take 1000 KB unpacked: more than 2000 KB free is needed.
    const std::string need2MB = ExtraMessageLine(
        "Insufficient capacity for update. Please make sure the volume has at least 2.00 MB "
        "available.");
    const PackageRoomCase cases[] = {
        {{}, 0, ""},
        {{{"/volumeUSB1/usbshare", 100, false}}, 0, ""},
        {{{"/volume1", 2000, false}}, 16, "Find [1] internal volume, external volume count= [0]"},
        {{{"/volume1", 2004, false}}, 0, "Find [1] internal volume, external volume count= [0]"},
        {{{"/volumeUSB1/usbshare", 8000, false}, {"/volume1", 1000, false}, {"/volume2", 4000, false}},
         0, "Find [3] internal volume, external volume count= [1]"},
        {{{"/volume1", 8000, true}, {"/volume2", 1000, false}}, 16,
         "Find [1] internal volume, external volume count= [0]"},
    };
    for (const PackageRoomCase &c : cases) {
        ASSERT_TRUE(WriteSystem("", {6, 2, 7277}, kUnique, true));
        unlink(kMessageFile);
        for (const Volume &v : c.volumes) {
            ASSERT_TRUE(MountFs("tmpfs", v.path, "tmpfs", v.bReadOnly ? MS_RDONLY : 0,
                                "size=" + std::to_string(v.kb) + "k"))
                << v.path;
        }
        LogCapture log;
        EXPECT_EQ(c.code, Analyze(0)) << c.found;
        EXPECT_EQ(c.code ? need2MB : "", ExtraMessage()) << c.found;
        if (c.found.empty()) {
            EXPECT_FALSE(log.Contains("internal volume", kPri)) << log.Dump();
        } else {
            EXPECT_TRUE(log.Contains("[CheckPackageSize] " + c.found, kPri)) << log.Dump();
        }
        EXPECT_TRUE(log.Contains(c.code ? "CheckPackageSize, err=-1" : "CheckPackageSize, err=0", kPri))
            << log.Dump();
        for (auto v = c.volumes.rbegin(); v != c.volumes.rend(); ++v)
            ASSERT_TRUE(Unmount(v->path)) << v->path;
    }

    // Without a mount table there is nothing to tell the user.
    unlink(kMessageFile);
    LogCapture logNoTable;
    EXPECT_EQ(16, InChild([] {
                  HiddenMountTable hidden;
                  PatchVersionInfo patch;
                  return hidden.Hide() ? (long)UPDTAnalyzePatch(0, &patch) : -1L;
              }));
    EXPECT_EQ("", ExtraMessage());
    EXPECT_TRUE(logNoTable.Contains("Failed to enumerate file system path", kPri))
        << logNoTable.Dump();

    // From build 7278 on the volumes are not looked at.
    ASSERT_TRUE(WriteSystem("", {6, 2, 7278}, kUnique, true));
    ASSERT_TRUE(MountFs("tmpfs", "/volume1", "tmpfs", 0, "size=100k"));
    LogCapture log;
    EXPECT_EQ(0, Analyze(0));
    EXPECT_FALSE(log.Contains("CheckPackageSize")) << log.Dump();
}

// The installer's ramdisk: no "/initrd", and the system disk's partition
// ("/dev/md0") holds whatever a previous installation left.
class RamdiskAnalysis : public Analysis {
protected:
    void SetUp() override
    {
        Analysis::SetUp();
        ASSERT_EQ(0, rmdir("/initrd"));
        gNoInitrd = 1;
    }
    // Puts a system on the disk, or empties it when v is NULL.
    void WriteDisk(const Version *v, const std::string &unique)
    {
        ASSERT_TRUE(MountFs("/dev/md0", "/tmp/disk", "ext4"));
        RemoveTree("/tmp/disk/etc.defaults");
        bool ok = v == NULL || WriteSystem("/tmp/disk", *v, unique, true);
        ASSERT_TRUE(Unmount("/tmp/disk"));
        ASSERT_TRUE(ok);
    }
};

struct DiskCase {
    bool bSystem;
    Version version;
    std::string unique;
    int code;
    const char *szMessage;
};

TEST_F(RamdiskAnalysis, ChecksTheSystemOnTheDiskByTheVersionRulesAndUnmountsIt)
{
    const DiskCase cases[] = {
        {false, {}, "", 0, NULL},
        {true, {6, 2, 7500}, kUnique, 10, "orgBuildNumber = 7500, newBuildNumber=7400"},
        {true, {6, 2, 7400}, kUnique, 0, "orgBuildNumber = 7400, newBuildNumber=7400"},
        // The disk's model is not compared, and no gate applies there.
        {true, {6, 0, 5000}, "qiro_arm_ds118", 0, "orgBuildNumber = 5000, newBuildNumber=7400"},
    };
    for (const DiskCase &c : cases) {
        Reset();
        WriteDisk(c.bSystem ? &c.version : NULL, c.unique);
        LogCapture log;
        EXPECT_EQ(c.code, Analyze(1)) << c.version.build;
        if (c.szMessage != NULL) {
            EXPECT_TRUE(log.Contains(c.szMessage, kPri)) << log.Dump();
        }
        EXPECT_FALSE(MountedAt("/tmpRoot")) << c.version.build;
        EXPECT_EQ("", ExtraMessage());
    }
}

TEST_F(RamdiskAnalysis, FailsWhenTheDiskCannotBeMounted)
{
    LoopDevice md0;
    ASSERT_TRUE(md0.Create({"/dev/md0"}, 200ull << 20, ""));
    LogCapture log;
    EXPECT_EQ(5, Analyze(1));
    EXPECT_TRUE(log.Contains("fail to mount root partition at /tmpRoot", kPri)) << log.Dump();
    EXPECT_FALSE(MountedAt("/tmpRoot"));
}

TEST_F(RamdiskAnalysis, UnmountsAfterAFailureOnTheRunningSystem)
{
    ASSERT_TRUE(MountFs("/dev/md0", "/tmpRoot", "ext4"));
    patch_.unique = "qiro_arm_ds118";
    Reset();
    EXPECT_EQ(12, Analyze(1));
    EXPECT_FALSE(MountedAt("/tmpRoot"));
}

} // namespace
