// The boot-image table and its operations on the sandbox's boot partition 2:
// scan, backup to "qirob@ckup", install with the rebuilt checksum file,
// restore, and the removal of one file.
#include "boot_fixture.h"
#include "install_flag.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <syslog.h>

using namespace qirotest;

namespace {

const int kErr = LOG_USER | LOG_ERR;

int64_t DiskSpace(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_blocks * 512 : -1;
}

TEST_F(BootImageTest, ScanRecordsWhatThePatchCarries)
{
    MakePatch({"zImage", "rd.gz", "grub_cksum.qiro"});
    // The patch lacks "vender", the partition holds one of that name.
    MakeBootPartition({"zImage", "vender"});

    ASSERT_EQ(0, QIROBootInitPatch(rows_, kRows));

    struct Expect {
        int fneedupdate;
        int64_t datalen;
    } expect[kRows] = {
        {1, DiskSpace(Patch("zImage"))},
        {1, DiskSpace(Patch("rd.gz"))},
        {0, DiskSpace(Boot("vender"))},  // found by its patch name
        {1, DiskSpace(Patch("grub_cksum.qiro"))},
        {0, 0},                          // hda1.tgz: nowhere
        {0, 0},                          // updater
        {1, DiskSpace(Patch("VERSION"))},
        {1, DiskSpace(Patch("checksum.qiro"))},
    };
    for (int i = 0; i < kRows; i++) {
        SCOPED_TRACE(rows_[i].part);
        EXPECT_EQ(expect[i].fneedupdate, rows_[i].fneedupdate);
        EXPECT_EQ(expect[i].datalen, rows_[i].datalen);
    }
}

TEST_F(BootImageTest, ScanFailsOnAMissingRequiredImage)
{
    const char *required[] = {"zImage", "rd.gz", "grub_cksum.qiro"};
    MakeBootPartition({"zImage", "rd.gz", "grub_cksum.qiro", "hda1.tgz"});
    for (const char *missing : required) {
        SCOPED_TRACE(missing);
        MakePatch({"zImage", "rd.gz", "grub_cksum.qiro", "hda1.tgz"});
        ASSERT_EQ(0, unlink(Patch(missing).c_str()));
        memcpy(rows_, gBootPatchTemplate, sizeof(rows_));
        LogCapture log;

        EXPECT_EQ(-1, QIROBootInitPatch(rows_, kRows));
        EXPECT_TRUE(log.Contains(std::string("Lake of ") + missing + " for upgrade", kErr))
            << log.Dump();
        // The scan stopped there: hda1.tgz, on both sides, is not recorded.
        EXPECT_EQ(0, rows_[4].fneedupdate);
        EXPECT_EQ(0, rows_[4].datalen);
    }
}

TEST_F(BootImageTest, BackupKeepsEveryImageOfThePartitionAndFlushesIt)
{
    MakePatch({"zImage", "rd.gz", "vender", "grub_cksum.qiro"});
    MakeBootPartition({"zImage", "rd.gz", "grub_cksum.qiro", "VERSION"});
    // A backup left behind by an earlier run of an image that the partition
    // no longer holds: a restore must not bring it back.
    ASSERT_TRUE(WriteFile(Backup("vendor"), "stale vendor"));
    // The flush must come after the copies, before the install begins.
    ASSERT_TRUE(InstallTool("/bin/sync", "#!/bin/sh\nls /volume1/qirob@ckup >> /tmp/sync.calls\n"));
    ASSERT_EQ(0, QIROBootInitPatch(rows_, kRows));

    ASSERT_EQ(0, QIROBootBackupPatch(rows_, kRows));

    std::map<std::string, std::string> boot = TopFiles(kBootMnt);
    std::map<std::string, std::string> backup = TopFiles("/volume1/qirob@ckup");
    // Written after the flush: the images it names, vendor (absent) too.
    EXPECT_EQ("VERSION\nchecksum.qiro\ngrub_cksum.qiro\nrd.gz\nvendor\nzImage\n",
              backup[".manifest"]);
    backup.erase(".manifest");
    EXPECT_EQ(boot, backup);  // vendor was not on the partition: no backup of it
    EXPECT_EQ("VERSION\nchecksum.qiro\ngrub_cksum.qiro\nrd.gz\nzImage\n", ReadFile("/tmp/sync.calls"));
}

// A run that dies after its backup is complete may leave the partition
// half-written. The next run's backup must keep the images from before that
// run, and take from the partition only what the earlier backup does not
// cover; a backup that was cut short (no manifest) is made afresh.
TEST_F(BootImageTest, BackupKeepsACompleteBackupOfAnEarlierRun)
{
    gSupportEmmcBoot = 1;
    struct Case {
        const char *name;
        bool bManifest;  // the earlier backup was complete
    } cases[] = {
        {"complete backup of a run that died during its install", true},
        {"backup cut short before its manifest", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree("/volume1/qirob@ckup");
        // The earlier run carried zImage, rd.gz, grub_cksum.qiro and
        // hda1.tgz (written on eMMC platforms) and backed them up, hda1.tgz
        // absent from the partition.
        MakeBootPartition({"zImage", "rd.gz", "grub_cksum.qiro", "updater", "VERSION"});
        const std::map<std::string, std::string> before = TopFiles(kBootMnt);
        for (const char *name : {"zImage", "rd.gz", "grub_cksum.qiro", "checksum.qiro"})
            ASSERT_TRUE(WriteFile(Backup(name), ReadFile(Boot(name))));
        if (c.bManifest) {
            ASSERT_TRUE(WriteFile(Backup(".manifest"),
                                  "checksum.qiro\ngrub_cksum.qiro\nhda1.tgz\nrd.gz\nzImage\n"));
        }
        // It died after writing hda1.tgz and half of zImage.
        ASSERT_TRUE(WriteFile(Boot("hda1.tgz"), "new hda1.tgz"));
        ASSERT_TRUE(WriteFile(Boot("zImage"), "half-written zImage"));
        const std::map<std::string, std::string> mixed = TopFiles(kBootMnt);

        // This run also carries updater and VERSION, which the earlier one
        // did not.
        MakePatch({"zImage", "rd.gz", "grub_cksum.qiro", "hda1.tgz", "updater"});
        memcpy(rows_, gBootPatchTemplate, sizeof(rows_));
        ASSERT_EQ(0, QIROBootInitPatch(rows_, kRows));
        ASSERT_EQ(0, QIROBootBackupPatch(rows_, kRows));
        EXPECT_EQ("VERSION\nchecksum.qiro\ngrub_cksum.qiro\nhda1.tgz\nrd.gz\nupdater\nzImage\n",
                  ReadFile(Backup(".manifest")));

        ASSERT_EQ(0, QIROBootInstallPatch(rows_, kRows, 0));
        EXPECT_EQ(0, QIROBootRestorePatch(rows_, kRows));
        // Complete: the images from before the earlier run. Cut short: what
        // this run found, as nothing had been changed since the last
        // complete state.
        EXPECT_EQ(c.bManifest ? before : mixed, TopFiles(kBootMnt));
        QIROBootPart2Umount();
    }
}

TEST_F(BootImageTest, BackupFailsWhenAnImageCannotBeKept)
{
    LoopDevice volume;
    struct Case {
        const char *name;
        std::function<void()> setup;
        const char *message;
        const char *image;  // named in the message
    } cases[] = {
        {"volume full, optional image",
         [&] {
             // A 4 MiB volume cannot take the 6 MiB vendor image.
             ASSERT_TRUE(volume.Create({"/dev/qirovolume"}, 4 << 20, "ext4"));
             ASSERT_TRUE(MountFs("/dev/qirovolume", "/volume1", "ext4"));
             ASSERT_TRUE(WriteFile(Boot("vendor"), ImageBytes("old vendor", 6 << 20)));
         },
         "fail to backup images. cp -f ", "/tmp/bootmnt/vendor"},
        {"required image not on the partition",
         [&] { ASSERT_EQ(0, unlink(Boot("grub_cksum.qiro").c_str())); },
         "fail to backup images. cp -f ", "/tmp/bootmnt/grub_cksum.qiro"},
        {"backup directory cannot be made",
         [&] { ASSERT_TRUE(WriteFile("/volume1/qirob@ckup", "a file")); },
         "fail to create qirob@ckup.", ""},
    };
    MakePatch({"zImage", "rd.gz", "vender", "grub_cksum.qiro"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeBootPartition({"zImage", "rd.gz", "grub_cksum.qiro"});
        memcpy(rows_, gBootPatchTemplate, sizeof(rows_));
        ASSERT_EQ(0, QIROBootInitPatch(rows_, kRows));
        c.setup();
        LogCapture log;

        EXPECT_EQ(-1, QIROBootBackupPatch(rows_, kRows));
        std::vector<LogLine> lines = log.Find(c.message, kErr);
        ASSERT_EQ(1u, lines.size()) << log.Dump();
        EXPECT_NE(std::string::npos, lines[0].text.find(c.image)) << lines[0].text;

        QIROBootPart2Umount();
        if (IsMounted("/volume1")) {
            ASSERT_TRUE(Unmount("/volume1"));
        }
        RemoveTree("/volume1/qirob@ckup");
    }
}

TEST_F(BootImageTest, InstallWritesImagesAndTheirChecksumLines)
{
    for (int emmc : {0, 1}) {
        SCOPED_TRACE(emmc ? "eMMC boot" : "boot partitions");
        gSupportEmmcBoot = emmc;
        MakePatch({"zImage", "rd.gz", "grub_cksum.qiro", "hda1.tgz", "updater"});
        MakeBootPartition({"zImage", "rd.gz", "grub_cksum.qiro", "updater", "VERSION"});
        memcpy(rows_, gBootPatchTemplate, sizeof(rows_));
        ASSERT_EQ(0, QIROBootInitPatch(rows_, kRows));

        ASSERT_EQ(0, QIROBootInstallPatch(rows_, kRows, 0));

        std::map<std::string, std::string> boot = TopFiles(kBootMnt);
        std::string patchSums = ReadFile(Patch("checksum.qiro"));
        std::string expectSums;
        std::vector<std::string> copied = {"zImage", "rd.gz", "grub_cksum.qiro"};
        if (emmc)
            copied.push_back("hda1.tgz");
        for (const std::string &name : copied) {
            EXPECT_EQ(ReadFile(Patch(name)), boot[name]) << name;
            expectSums += ChecksumLineOf(patchSums, name);
        }
        EXPECT_EQ(expectSums, boot["checksum.qiro"]);
        EXPECT_EQ(copied.size() + 1, boot.size());  // updater and VERSION are gone
        EXPECT_EQ(0, QIROBootVerifyPatch(kBootMnt));

        // A corrupted image no longer verifies.
        std::string zImage = boot["zImage"];
        zImage[zImage.size() / 2] ^= 0x20;
        ASSERT_TRUE(WriteFile(Boot("zImage"), zImage));
        LogCapture log;
        EXPECT_EQ(-1, QIROBootVerifyPatch(kBootMnt));
        EXPECT_TRUE(log.Contains("QIROBootVerifyPatch(", kErr));
        EXPECT_TRUE(log.Contains("): fail to copy checksum file.", kErr)) << log.Dump();
        QIROBootPart2Umount();
    }
}

TEST_F(BootImageTest, SmallUpdateLeavesTheChecksumFileAlone)
{
    MakePatch({"zImage", "rd.gz", "grub_cksum.qiro"});
    // Lines for rd.gz are missing: a full install would fail on them.
    ASSERT_TRUE(WriteFile(Patch("checksum.qiro"),
                          ChecksumLineOf(ReadFile(Patch("checksum.qiro")), "zImage")));
    MakeBootPartition({"zImage", "VERSION"});
    std::string oldSums = ReadFile(Boot("checksum.qiro"));
    ASSERT_EQ(0, QIROBootInitPatch(rows_, kRows));

    ASSERT_EQ(0, QIROBootInstallPatch(rows_, kRows, 1));

    std::map<std::string, std::string> boot = TopFiles(kBootMnt);
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.qiro"})
        EXPECT_EQ(ReadFile(Patch(name)), boot[name]) << name;
    EXPECT_EQ(0u, boot.count("VERSION"));
    EXPECT_EQ(oldSums, boot["checksum.qiro"]);
    EXPECT_FALSE(FileExists("/tmp/checksum.qiro.tmp"));
}

TEST_F(BootImageTest, InstallStopsAtAFailure)
{
    struct Case {
        const char *name;
        std::function<void()> setup;
        int result;
        const char *message;
    } cases[] = {
        {"image without a checksum line",
         [] {
             std::string sums = ReadFile(Patch("checksum.qiro"));
             ASSERT_TRUE(WriteFile(Patch("checksum.qiro"), ChecksumLineOf(sums, "zImage")));
         },
         -1, "Fail to get checksum. [/bin/grep -i "},
        {"system version unreadable",
         [] { ASSERT_EQ(0, unlink("/etc.defaults/VERSION")); }, 6,
         "Failed to get sys (/) info"},
        {"patch version unreadable",
         [] { ASSERT_TRUE(WriteFile(Patch("VERSION"), "")); }, 7,
         "Failed to get patch (/tmp/up d@te;$(touch /tmp/injected)) info"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        MakePatch({"zImage", "rd.gz", "grub_cksum.qiro"});
        MakeBootPartition({"zImage", "rd.gz", "grub_cksum.qiro"});
        std::map<std::string, std::string> before = TopFiles(kBootMnt);
        ASSERT_EQ(0, QIROBootInitPatch(rows_, kRows));
        c.setup();
        LogCapture log;

        EXPECT_EQ(c.result, QIROBootInstallPatch(rows_, kRows, 0));
        EXPECT_TRUE(log.Contains(c.message, kErr)) << log.Dump();
        std::map<std::string, std::string> after = TopFiles(kBootMnt);
        // Written before the failure: zImage at most; the checksum file stays.
        EXPECT_EQ(before["rd.gz"], after["rd.gz"]);
        EXPECT_EQ(before["checksum.qiro"], after["checksum.qiro"]);
        QIROBootPart2Umount();
    }
}

TEST_F(BootImageTest, VenderIsInstalledByItsPatchNameAndKeptAsVendor)
{
    MakePatch({"zImage", "rd.gz", "vender", "grub_cksum.qiro"});
    // The patch's checksum file lists the image by its partition name.
    ASSERT_TRUE(WriteFile("/tmp/named/vendor", ReadFile(Patch("vender"))));
    ChecksumEntry vendor;
    ASSERT_TRUE(ChecksumEntryMake("/tmp/named", "vendor", &vendor));
    ASSERT_TRUE(WriteFile(Patch("checksum.qiro"),
                          ReadFile(Patch("checksum.qiro")) + ChecksumLine(vendor)));
    MakeBootPartition({"zImage", "rd.gz", "vendor", "grub_cksum.qiro", "VERSION"});
    const std::string oldVendor = ReadFile(Boot("vendor"));

    ASSERT_EQ(0, QIROBootInitPatch(rows_, kRows));
    EXPECT_EQ(1, rows_[2].fneedupdate);
    ASSERT_EQ(0, QIROBootBackupPatch(rows_, kRows));
    EXPECT_EQ(oldVendor, ReadFile(Backup("vendor")));
    EXPECT_FALSE(FileExists(Backup("vender")));

    ASSERT_EQ(0, QIROBootInstallPatch(rows_, kRows, 0));
    EXPECT_EQ(ReadFile(Patch("vender")), ReadFile(Boot("vender")));
    EXPECT_EQ(oldVendor, ReadFile(Boot("vendor")));
    EXPECT_NE(std::string::npos, ReadFile(Boot("checksum.qiro")).find(ChecksumLine(vendor)));

    ASSERT_TRUE(WriteFile(Boot("vendor"), "damaged"));
    EXPECT_EQ(0, QIROBootRestorePatch(rows_, kRows));
    EXPECT_EQ(oldVendor, ReadFile(Boot("vendor")));
}

TEST_F(BootImageTest, RestorePutsBackEveryImageAndRemovesNewOnes)
{
    // The volume path reaches the shell: blanks and quotes must stay inside.
    for (const char *volume : {"/volume1", "/tmp/ '\"$(touch /tmp/injected)"}) {
        SCOPED_TRACE(volume);
        snprintf(gVolumePath, sizeof(gVolumePath), "%s", volume);
        ASSERT_TRUE(MakeDirs(volume));
        gSupportEmmcBoot = 1;  // so that hda1.tgz, new on the partition, is written
        MakePatch({"zImage", "rd.gz", "grub_cksum.qiro", "hda1.tgz", "updater"});
        MakeBootPartition({"zImage", "rd.gz", "grub_cksum.qiro", "VERSION"});
        const std::map<std::string, std::string> before = TopFiles(kBootMnt);
        memcpy(rows_, gBootPatchTemplate, sizeof(rows_));
        ASSERT_EQ(0, QIROBootInitPatch(rows_, kRows));
        ASSERT_EQ(0, QIROBootBackupPatch(rows_, kRows));
        ASSERT_EQ(0, QIROBootInstallPatch(rows_, kRows, 0));
        ASSERT_NE(before, TopFiles(kBootMnt));
        // "updater" was on the partition neither before nor after: its row
        // fails, and every other row is restored all the same.
        LogCapture log;
        int cNotRestored = -1;

        EXPECT_EQ(-1, QIROBootRestorePatchCounted(rows_, kRows, &cNotRestored));

        // That row needed nothing from the backup.
        EXPECT_EQ(0, cNotRestored);
        EXPECT_EQ(before, TopFiles(kBootMnt));
        EXPECT_EQ(0, QIROBootVerifyPatch(kBootMnt));
        EXPECT_TRUE(log.Contains("Restore [updater] fail, remove it from qiroboot", kErr));
        EXPECT_EQ(1u, log.Find("Restore [").size()) << log.Dump();
        EXPECT_TRUE(log.Contains("Skip restoring [vendor]", kErr));
        EXPECT_TRUE(log.Contains("Removing file [/tmp/bootmnt/hda1.tgz], result[0]", kErr));
        QIROBootPart2Umount();
        RemoveTree(std::string(volume) + "/qirob@ckup");
    }
}

TEST_F(BootImageTest, RemoveFileMountsRemovesAndReleases)
{
    MakeBootPartition({"zImage", "i211-tools.txz"});
    ASSERT_TRUE(WriteFile(Boot("odd name; rm -rf zImage"), "x"));
    QIROBootPart2Umount();

    for (const char *name : {"i211Tools.tgz", "i211-tools.txz", "odd name; rm -rf zImage"}) {
        SCOPED_TRACE(name);
        InstallFlagRecorder flag;
        EXPECT_EQ(0, QIROBootRemoveFile(name));
        EXPECT_FALSE(IsMounted(kBootMnt));
        EXPECT_EQ(1, BootLockValue());
        EXPECT_EQ("10", flag.Written());
    }
    ASSERT_EQ(0, QIROBootPart2Mount());
    std::map<std::string, std::string> boot = TopFiles(kBootMnt);
    EXPECT_EQ(2u, boot.size());  // zImage and checksum.qiro stay
    EXPECT_EQ(1u, boot.count("zImage"));
    QIROBootPart2Umount();

    // Without a mount point nothing is removed, and the lock is free again.
    RemoveTree(kBootMnt);
    ASSERT_TRUE(WriteFile(kBootMnt, "not a directory"));
    LogCapture log;
    EXPECT_EQ(-1, QIROBootRemoveFile("zImage"));
    EXPECT_TRUE(log.Contains("Failed to mount boot partition", kErr)) << log.Dump();
    EXPECT_EQ(1, BootLockValue());
}

} // namespace
