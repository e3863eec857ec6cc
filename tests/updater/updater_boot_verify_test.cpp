// Verification of the boot images and the factory-partition step, on the
// sandbox's boot partition 1 (the factory partition).
#include "updater_boot_verify.h"

#include "boot_fixture.h"
#include "install_flag.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <syslog.h>

using namespace qirotest;

namespace {

const int kErr = LOG_USER | LOG_ERR;
const int kInfo = LOG_USER | LOG_INFO;

// The factory partition, mounted at "/tmp/bootmnt": images at its root and
// the grub directory, each with a checksum file of its own.
void MakeFactoryPartition()
{
    ASSERT_TRUE(MountFs("/dev/qiroboot1", kBootMnt, "ext2"));
    RemoveTree("/tmp/bootmnt/boot");  // left by an earlier case
    ASSERT_TRUE(WriteFile("/tmp/bootmnt/zImage", ImageBytes("factory zImage")));
    ASSERT_TRUE(WriteFile("/tmp/bootmnt/rd.gz", ImageBytes("factory rd.gz")));
    ASSERT_TRUE(ChecksumFileWrite(kBootMnt));
    ASSERT_TRUE(WriteFile("/tmp/bootmnt/boot/grub/grub.conf", ImageBytes("grub.conf", 700)));
    ASSERT_TRUE(WriteFile("/tmp/bootmnt/boot/grub/stage2", ImageBytes("stage2", 3000)));
    ASSERT_TRUE(ChecksumFileWrite("/tmp/bootmnt/boot/grub"));
}

void Corrupt(const std::string &path)
{
    std::string bytes = ReadFile(path);
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(WriteFile(path, bytes));
}

TEST(BootVerifyPatch, HoldsOnlyForAnIntactDirectory)
{
    ASSERT_TRUE(InstallCksum());
    struct Case {
        const char *name;
        std::function<void()> damage;
        int result;
    } cases[] = {
        {"intact", [] {}, 0},
        {"corrupted image", [] { Corrupt("/tmp/dir/zImage"); }, -1},
        {"no checksum file", [] { ASSERT_EQ(0, unlink("/tmp/dir/checksum.qiro")); }, -1},
        {"listed image missing", [] { ASSERT_EQ(0, unlink("/tmp/dir/rd.gz")); }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree("/tmp/dir");
        ASSERT_TRUE(WriteFile("/tmp/dir/zImage", ImageBytes("zImage")));
        ASSERT_TRUE(WriteFile("/tmp/dir/rd.gz", ImageBytes("rd.gz")));
        ASSERT_TRUE(ChecksumFileWrite("/tmp/dir"));
        c.damage();
        LogCapture log;

        EXPECT_EQ(c.result, QIROBootVerifyPatch("/tmp/dir"));
        EXPECT_EQ(c.result != 0, log.Contains("QIROBootVerifyPatch(", kErr) &&
                                     log.Contains("): fail to copy checksum file.", kErr))
            << log.Dump();
    }
}

TEST(FactoryVerifyPatch, VerifiesWhatTheFlagsName)
{
    ASSERT_TRUE(InstallCksum());
    struct Case {
        int flags;
        const char *damaged;  // nullptr: the partition is intact
        int result;
        const char *message;
    } cases[] = {
        {0, nullptr, -1, "): invalid parameters."},
        {1, nullptr, 0, nullptr},
        {1, "/tmp/bootmnt/boot/grub/stage2", -1, "): fail to verify checksum."},
        {1, "/tmp/bootmnt/zImage", 0, nullptr},  // the root is not looked at
        {2, "/tmp/bootmnt/boot/grub/stage2", 0, nullptr},  // nor the grub directory
        {2, "/tmp/bootmnt/rd.gz", -1, "): fail to verify checksum."},
        {3, nullptr, 0, nullptr},
        {3, "/tmp/bootmnt/zImage", -1, "): fail to verify checksum."},
        {-1, "/tmp/bootmnt/zImage", 0, nullptr},  // odd but not above 1: grub only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << (c.damaged ? c.damaged : "intact"));
        MakeFactoryPartition();
        if (c.damaged)
            Corrupt(c.damaged);
        LogCapture log;

        EXPECT_EQ(c.result, QIROFactoryVerifyPatch(c.flags));
        if (c.message) {
            std::vector<LogLine> lines = log.Find(c.message, kErr);
            ASSERT_EQ(1u, lines.size()) << log.Dump();
            EXPECT_EQ(0u, lines[0].text.find("QIROFactoryVerifyPatch(")) << lines[0].text;
        }
        ASSERT_TRUE(Unmount(kBootMnt));
    }
}

TEST(FactoryVerifyPatch, StopsAtTheGrubDirectory)
{
    ASSERT_TRUE(InstallCksum());
    MakeFactoryPartition();
    ASSERT_EQ(0, unlink("/tmp/bootmnt/boot/grub/checksum.qiro"));
    unlink("/tmp/cksum.tmp");

    EXPECT_EQ(-1, QIROFactoryVerifyPatch(3));
    // The root was never verified: no file was ever compared.
    EXPECT_FALSE(FileExists("/tmp/cksum.tmp"));
    ASSERT_TRUE(Unmount(kBootMnt));
}

TEST(FactoryCheckPatch, NoModelNeedsAFactoryUpgrade)
{
    struct Case {
        const char *hwVersion;  // nullptr: the kernel entry is missing
        const char *message;
    } cases[] = {
        {"QX86-1.2-j3\n", "This model QX86-1.2 needs no factory upgrade"},
        {nullptr, "Failed to get HW version"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        if (c.hwVersion)
            ASSERT_TRUE(WriteFile("/proc/sys/kernel/qiro_hw_version", c.hwVersion));
        else
            unlink("/proc/sys/kernel/qiro_hw_version");
        LogCapture log;
        InstallFlagRecorder flag;
        int groupFail = 7;

        EXPECT_EQ(0, QIROFactoryCheckPatch());
        EXPECT_EQ(0, UPDTFactoryUpdate(&groupFail));

        EXPECT_EQ(0, groupFail);
        EXPECT_EQ(2u, log.Find(c.message, kErr).size()) << log.Dump();
        // One attempt, nothing mounted, the boot lock never touched.
        EXPECT_FALSE(IsMounted(kBootMnt));
        EXPECT_EQ(-1, BootLockValue());
        EXPECT_EQ("", flag.Written());
    }
}

int gChecks = 0;
int gCheckResult = 0;
int CountedCheck()
{
    gChecks++;
    return gCheckResult;
}

TEST(FactoryUpdate, AttemptsAndGroupMode)
{
    ASSERT_TRUE(InstallCksum());
    struct Case {
        const char *name;
        int check;
        std::function<void()> setup;
        int group;
        int result;
        int groupFail;
        int checks;
        const char *message;  // logged once per failed attempt
        int priority;
    } cases[] = {
        {"verifies", 3, [] {}, 0, 0, 0, 1, nullptr, 0},
        {"verifies in group mode", 1, [] {}, 1, 0, 0, 1, nullptr, 0},
        {"corrupted, five attempts", 3, [] { Corrupt("/tmp/bootmnt/zImage"); }, 0, 21, 0, 5,
         "failed to verify images, retry ", kErr},
        {"corrupted in group mode", 3, [] { Corrupt("/tmp/bootmnt/zImage"); }, 1, 21, 1, 1,
         "failed to verify images, retry ", kErr},
        {"cannot mount", 1,
         [] {
             ASSERT_TRUE(Unmount(kBootMnt));
             RemoveTree(kBootMnt);
             ASSERT_TRUE(WriteFile(kBootMnt, "not a directory"));
         },
         1, 21, 0, 5, "Failed to mount factory partition", kErr},
        {"check fails", -4, [] {}, 1, -4, 0, 5, "failed to update factory partition, retry ",
         kInfo},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(kBootMnt);
        MakeFactoryPartition();
        c.setup();
        if (IsMounted(kBootMnt)) {
            ASSERT_TRUE(Unmount(kBootMnt));
        }
        gIsGroupUpdate = c.group;
        gChecks = 0;
        gCheckResult = c.check;
        int groupFail = 7;
        LogCapture log;
        InstallFlagRecorder flag;

        EXPECT_EQ(c.result, UPDTFactoryUpdateWith(CountedCheck, &groupFail));

        EXPECT_EQ(c.groupFail, groupFail);
        EXPECT_EQ(c.checks, gChecks);
        if (c.message) {
            std::vector<LogLine> lines = log.Find(c.message, c.priority);
            ASSERT_EQ((size_t)c.checks, lines.size()) << log.Dump();
            if (lines[0].text.find("retry") != std::string::npos) {
                for (int i = 0; i < c.checks; i++)
                    EXPECT_NE(std::string::npos, lines[i].text.find("retry " + std::to_string(i)));
            }
        }
        // Every mount was answered by an unmount and the lock is free.
        EXPECT_FALSE(IsMounted(kBootMnt));
        EXPECT_EQ(0, flag.Count()) << flag.Written();
        if (c.check > 0) {
            EXPECT_EQ(1, BootLockValue());
        }
    }
    gIsGroupUpdate = 0;

    LogCapture log;
    EXPECT_EQ(21, UPDTFactoryUpdate(nullptr));
    EXPECT_TRUE(log.Contains("Error parameter", kErr));
}

TEST(BiosUpgradeSkip, OnlyLogs)
{
    LogCapture log;
    EXPECT_EQ(0, UPDTBiosUpgradeSkip());
    EXPECT_TRUE(log.Contains("Skip BIOS upgrade with this platform.", kErr)) << log.Dump();
}

} // namespace
