#include "qirosystem.h"

#include "log_capture.h"
#include "sandbox.h"
#include "system_disk.h"

#include <gtest/gtest.h>

#include <mtd/mtd-user.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace qirotest;

namespace {

const int kPri = LOG_USER | LOG_ERR;
const char *const kHwEntry = "/proc/sys/kernel/qiro_hw_version";

// The answer of QIRODiskSysDevicePathGet, read in a fresh process so that
// the RAID flag comes from the settings written just before.
struct DevPathCase {
    bool bRaid;
    int cbBuf;
    int result;
    const char *szPath;
};

TEST(DiskSysDevicePathGet, NamesTheSystemDeviceOfThePlatformCutToTheBuffer)
{
    const DevPathCase cases[] = {
        {true, 32, 0, "/dev/md0"},
        {false, 32, 0, "/dev/sda1"},
        {false, 5, 0, "/dev"},
        {true, 4, 0, "/de"},
        {false, 0, -1, "untouched"},
    };
    for (const DevPathCase &c : cases) {
        ASSERT_TRUE(WritePlatformConf("qiro_test", c.bRaid));
        std::string got;
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        long result = InChild([&] {
            char szBuf[32] = "untouched";
            int r = QIRODiskSysDevicePathGet(szBuf, c.cbBuf);
            ssize_t n = write(fds[1], szBuf, strlen(szBuf));
            return n < 0 ? -100L : (long)r;
        });
        close(fds[1]);
        got = ReadFd(fds[0]);
        close(fds[0]);
        EXPECT_EQ(c.result, result) << c.bRaid << " " << c.cbBuf;
        EXPECT_EQ(c.szPath, got) << c.bRaid << " " << c.cbBuf;
    }
}

TEST(DiskSysDevicePathGet, RefusesNullBufferWithItsMessage)
{
    LogCapture log;
    EXPECT_EQ(-1, QIRODiskSysDevicePathGet(NULL, 32));
    EXPECT_TRUE(log.Contains("out put szDevPath can not be NULL and path length can't be zero", kPri))
        << log.Dump();
}

struct HwCase {
    const char *szEntry; // NULL: no entry
    int cbBuf;
    int result;
    const char *szText;
};

TEST(HwVersionGet, ReadsTheFirstLineWithoutItsBuildSuffix)
{
    const HwCase cases[] = {
        {"1.2-j3\n", 64, 0, "1.2"},
        {"1.2\n", 64, 0, "1.2\n"},
        {"QX-700-j1-j2\nsecond-j\n", 64, 0, "QX-700"},
        {"ABCDEFG\n", 4, 0, "ABC"},
        {"", 64, -1, ""},
        {NULL, 64, -1, ""},
    };
    for (const HwCase &c : cases) {
        unlink(kHwEntry);
        if (c.szEntry != NULL) {
            ASSERT_TRUE(WriteFile(kHwEntry, c.szEntry));
        }
        char szBuf[64];
        memset(szBuf, 'x', sizeof(szBuf));
        EXPECT_EQ(c.result, QIROHwVersionGet(szBuf, c.cbBuf)) << c.szEntry;
        if (c.result == 0) {
            EXPECT_STREQ(c.szText, szBuf) << c.szEntry;
            if (c.cbBuf < (int)sizeof(szBuf)) {
                EXPECT_EQ('x', szBuf[c.cbBuf]) << "wrote past the buffer";
            }
        }
    }
    EXPECT_EQ(-1, QIROHwVersionGet(NULL, 64));
}

class PartitionConfigs : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InstallSfdisk()); }
};

struct PartLineCase {
    std::string line;
    long size;
    unsigned long start;
    unsigned long id;
};

TEST_F(PartitionConfigs, SplitsTheFirstLineAtRunsOfBlanks)
{
    const PartLineCase cases[] = {
        {PartitionLine("/dev/sda1", 256, 4980480, "fd"), 4980480, 256, 0xfd},
        {"/dev/sda1\t2048 \t 4982527\t4980480\t83\tLinux\n", 4980480, 2048, 0x83},
        // An id that ends the line is not closed by a blank.
        {"/dev/sda1 2048 4982527 4980480 83\n", -1, 7, 7},
        {"/dev/sda1 2048 4982527 4980480 83 ", 4980480, 2048, 0x83},
        {"/dev/sda1 2048 4982527 4980480\n", -1, 7, 7},
        {"/dev/sda1\n", -1, 7, 7},
        // A heading splits by the same rule: it starts with a blank, so its
        // first field is empty, and words read as numbers ("End" in hex).
        {"   Device Boot    Start       End   #sectors  Id  System\n" +
             PartitionLine("/dev/sda1", 256, 4980480, "fd"),
         0, 0, 0xE},
        {"", -1, 7, 7},
    };
    for (const PartLineCase &c : cases) {
        ASSERT_TRUE(SetSfdiskOutput("sda", 1, c.line));
        unsigned long start = 7;
        unsigned long id = 7;
        EXPECT_EQ(c.size, RCPartitionConfigs(1, "/dev/sda", &start, &id)) << c.line;
        EXPECT_EQ(c.start, start) << c.line;
        EXPECT_EQ(c.id, id) << c.line;
    }
}

TEST_F(PartitionConfigs, AsksForTheNumberedPartitionOfTheDiskUnderDev)
{
    ASSERT_TRUE(SetSfdiskOutput("sda", 3, PartitionLine("/dev/sda3", 1333332, 900000, "83")));
    unsigned long start = 0;
    unsigned long id = 0;
    EXPECT_EQ(900000, RCPartitionConfigs(3, "/dev/sda", &start, &id));
    EXPECT_EQ(1333332u, start);
    EXPECT_EQ(900000, RCPartitionConfigs(3, "sda", &start, &id));
    EXPECT_EQ("-l -uS -N3 /dev/sda\n-l -uS -N3 /dev/sda\n", SfdiskCalls());

    EXPECT_EQ(-1, RCPartitionConfigs(0, "sda", &start, &id));
    EXPECT_EQ(-1, RCPartitionConfigs(1, NULL, &start, &id));
    EXPECT_EQ("-l -uS -N3 /dev/sda\n-l -uS -N3 /dev/sda\n", SfdiskCalls()) << "bad arguments ran it";
}

TEST_F(PartitionConfigs, FailsWhenTheToolIsMissing)
{
    unlink("/sbin/sfdisk");
    unsigned long start = 7;
    unsigned long id = 7;
    EXPECT_EQ(-1, RCPartitionConfigs(1, "sda", &start, &id));
    EXPECT_EQ(7u, start);
}

struct MtdCase {
    const char *szDev;
    int cbInfo;
    const char *szMessage;
    bool bZeroed; // the record was cleared over cbInfo
};

const char *const kMtdMessages[] = {"parameter error", "fail to open mtd device",
                                    "fail to get mtd size"};

TEST(MTDGetDeviceInfo, ChecksArgumentsThenOpensThenAsksTheDevice)
{
    const MtdCase cases[] = {
        {"/dev/null", 31, "parameter error", false},
        {NULL, 32, "parameter error", false},
        {"/dev/mtd9", 40, "fail to open mtd device, errno = 2", true},
        {"/dev/null", 40, "fail to get mtd size, errno = 25", true},
    };
    for (const MtdCase &c : cases) {
        LogCapture log;
        unsigned char buf[48];
        memset(buf, 0xA5, sizeof(buf));
        EXPECT_EQ(-1, QIROMTDGetDeviceInfo(c.szDev, reinterpret_cast<mtd_info_user *>(buf), c.cbInfo));
        std::vector<LogLine> found = log.Find(c.szMessage, kPri);
        ASSERT_FALSE(found.empty()) << log.Dump();
        EXPECT_EQ(0u, found[0].text.find("QIROMTDGetDeviceInfo(")) << found[0].text;
        // One failure, one message: a refused call never reaches the device.
        int nMessages = 0;
        for (const char *szMsg : kMtdMessages)
            nMessages += (int)log.Find(szMsg, kPri).size();
        EXPECT_EQ(1, nMessages) << log.Dump();
        for (int i = 0; i < (int)sizeof(buf); i++) {
            bool bCleared = c.bZeroed && i < c.cbInfo;
            ASSERT_EQ(bCleared ? 0 : 0xA5, buf[i]) << "byte " << i << " of " << c.cbInfo;
        }
    }
    EXPECT_EQ(-1, QIROMTDGetDeviceInfo("/dev/null", NULL, 32));
}

} // namespace
