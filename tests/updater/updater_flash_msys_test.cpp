// The multi-system flash layout: eight partitions that the flash driver can
// re-cut, written with dd and rolled back from their backups. Partitions and
// driver are served by the device model.
#include "updater.h"

#include "device_model.h"
#include "flash_model.h"
#include "log_capture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

using namespace qirotest;

namespace {

const int kErr = LOG_USER | LOG_ERR;
const uint32_t E = 16384;
const char *const kParts[8] = {"RedBoot", "Kernel", "RootFS1", "Config", "RootFS2", "vendor",
                               "RedBoot Config", "FIS Directory"};

// Row i names partition i and its image "img<i>" in the patch directory.
void SetTable()
{
    static const char *const kFiles[8] = {"img0", "img1", "img2", "img3", "img4", "img5", "img6", "img7"};
    memset(gBootPatchInfo, 0, sizeof(gBootPatchInfo));
    for (int i = 0; i < 8; i++) {
        gBootPatchInfo[i].part = kParts[i];
        gBootPatchInfo[i].file = kFiles[i];
    }
    gBootPatchCount = 8;
}

std::string Image(int i) { return "/tmp/patch/img" + std::to_string(i); }

// Partition sizes in blocks: 2, 4, 4, 2, 2, 1, 1, 1.
class MultiSystem : public ::testing::Test {
protected:
    MultiSystem() : flash_({2 * E, 4 * E, 4 * E, 2 * E, 2 * E, E, E, E}) {}
    void SetUp() override
    {
        ASSERT_TRUE(MakeDirs("/tmp/patch"));
        ASSERT_EQ(0, chdir("/tmp/patch"));
        snprintf(gUpdateDir, sizeof(gUpdateDir), "%s", "/tmp/patch");
        gIsGroupUpdate = 0;
        SetTable();
        for (int i = 0; i < 8; i++)
            flash_.SetDataLength(i, (int)flash_.Size(i) / 2);
    }
    // Reads the layout, prepares the table and backs the partitions up.
    void Prepare()
    {
        ASSERT_EQ(8, UPDTMSysGetPartitionInfo(layout_));
        ASSERT_EQ(0, UPDTMSysInitPatchInfo(layout_, 8));
        ASSERT_EQ(0, UPDTBackupOldPartition(layout_, 8));
        for (int i = 0; i < 8; i++)
            old_[i] = flash_.Data(i);
    }
    void TearDown() override
    {
        ASSERT_EQ(0, chdir("/"));
        RemoveTree("/tmp/patch");
        unlink("/tmp/update.progress");
    }
    // Starts a case afresh: an empty patch directory and partitions that
    // hold bytes of their own.
    void Reset()
    {
        ASSERT_EQ(0, chdir("/"));
        RemoveTree("/tmp/patch");
        ASSERT_TRUE(MakeDirs("/tmp/patch"));
        ASSERT_EQ(0, chdir("/tmp/patch"));
        for (int i = 0; i < 8; i++)
            flash_.SetData(i, std::string(flash_.Size(i), (char)('a' + i)));
        SetTable();
    }
    // Fills every partition with bytes of no image and no backup, so that
    // what is written afterwards shows.
    void Scribble()
    {
        for (int i = 0; i < 8; i++)
            flash_.SetData(i, std::string(flash_.Size(i), '-'));
    }
    // The partitions written since Scribble.
    std::vector<int> Written()
    {
        std::vector<int> out;
        for (int i = 0; i < 8; i++) {
            if (flash_.Data(i) != std::string(flash_.Size(i), '-'))
                out.push_back(i);
        }
        return out;
    }
    // Prepares, then breaks what a case asks for: the backup of partition
    // lostBackup (none for -1) is gone and the driver answers its format and
    // partition requests with the results given. The partitions are
    // scribbled over after their backup.
    void PrepareBroken(int lostBackup, int formatResult, int partitionResult)
    {
        Prepare();
        if (lostBackup >= 0) {
            ASSERT_EQ(0, unlink((std::string("/tmp/patch/b@ckup/mtd_") + kParts[lostBackup]).c_str()));
        }
        Scribble();
        flash_.formatResult = formatResult;
        flash_.partitionResult = partitionResult;
    }
    // The unit counts of the last partition request, or none.
    std::vector<uint32_t> CutUnits()
    {
        std::vector<uint32_t> units;
        for (const DeviceRequest &r : flash_.DriverRequests()) {
            if (r.code == kPartition && r.bytes.size() == 32) {
                units.resize(8);
                memcpy(units.data(), r.bytes.data(), 32);
            }
        }
        return units;
    }

    FlashModel flash_;
    FIS_ENTRY layout_[8];
    std::string old_[8];
};

TEST_F(MultiSystem, LayoutComesFromTheDriver)
{
    ASSERT_EQ(8, UPDTMSysGetPartitionInfo(layout_));
    uint32_t start = 0;
    for (int i = 0; i < 8; i++) {
        EXPECT_STREQ(kParts[i], layout_[i].szName);
        EXPECT_EQ(start, layout_[i].ulFlashAddr) << i;
        EXPECT_EQ(flash_.Size(i), layout_[i].ulSize) << i;
        EXPECT_EQ(flash_.Size(i) / 2, layout_[i].ulDataLen) << i;
        start += flash_.Size(i);
    }
    ASSERT_EQ(1u, flash_.DriverRequests().size());
    EXPECT_EQ(kReadLayout, flash_.DriverRequests()[0].code);

    // Rows past the table's end give empty names.
    gBootPatchCount = 6;
    gBootPatchInfo[6].part = nullptr;
    gBootPatchInfo[7].part = nullptr;
    ASSERT_EQ(8, UPDTMSysGetPartitionInfo(layout_));
    EXPECT_STREQ("", layout_[7].szName);
}

TEST_F(MultiSystem, LayoutFailures)
{
    LogCapture log;
    flash_.layoutResult = -EIO;
    EXPECT_EQ(-1, UPDTMSysGetPartitionInfo(layout_));
    EXPECT_TRUE(log.Contains("UPDTMSysGetPartitionInfo(", kErr));
    EXPECT_TRUE(log.Contains("): fail to get partition information, errno = 5", kErr)) << log.Dump();
    ASSERT_EQ(0, unlink("/dev/mtd0"));
    EXPECT_EQ(-1, UPDTMSysGetPartitionInfo(layout_));
    EXPECT_TRUE(log.Contains("): fail to open /dev/mtd0, errno = 2", kErr));
}

TEST_F(MultiSystem, PreparationCountsEveryPartitionAgainst967Blocks)
{
    // Seven kept partitions hold 866 blocks of data; the image fills the rest.
    FIS_ENTRY fis[8];
    memset(fis, 0, sizeof(fis));
    for (int i = 1; i < 8; i++) {
        fis[i].ulSize = 130 * E;
        fis[i].ulDataLen = i < 7 ? 124 * E : 122 * E + 1;
    }
    fis[0].ulSize = 100 * E;
    for (int extra : {0, 1}) {
        int fd = open(Image(0).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(0, ftruncate(fd, 100 * E + extra));
        close(fd);
        LogCapture log;
        EXPECT_EQ(extra ? -1 : 0, UPDTMSysInitPatchInfo(fis, 8)) << extra;
        EXPECT_EQ(E, gEraseBlockSize);
        EXPECT_TRUE(log.Contains("Available flash units = 967 blocks, eraseblock = 16384 bytes", kErr));
        EXPECT_EQ(extra != 0, log.Contains("): the binary size exceeds flash size limit(total = 968 blocks)", kErr))
            << log.Dump();
    }
    const BootPatchInfo &row = gBootPatchInfo[0];
    EXPECT_EQ(100 * E + 1, (uint64_t)row.datalen);
    EXPECT_EQ(-1, row.balance);
    EXPECT_EQ(1, row.fneedupdate);
    EXPECT_EQ(122 * E + 1, (uint64_t)gBootPatchInfo[7].datalen);
    EXPECT_EQ(130 - 123, gBootPatchInfo[7].balance);
    EXPECT_EQ(0, gBootPatchInfo[7].fneedupdate);

    LogCapture log;
    EXPECT_EQ(-1, UPDTMSysInitPatchInfo(nullptr, 8));
    EXPECT_EQ(-1, UPDTMSysInitPatchInfo(fis, 0));
    EXPECT_EQ(-1, UPDTMSysInitPatchInfo(fis, 7));  // shorter than the table
    EXPECT_EQ(3u, log.Find("): parameter error ", kErr).size()) << log.Dump();
}

TEST_F(MultiSystem, FormatThenCut)
{
    const uint32_t units[8] = {1, 2, 3, 4, 5, 6, 7, 939};
    ASSERT_EQ(0, UPDTMSysFormat(units, 8));
    std::vector<DeviceRequest> reqs = flash_.DriverRequests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ(kFormat, reqs[0].code);
    uint32_t value = 0;
    ASSERT_EQ(4u, reqs[0].bytes.size());
    memcpy(&value, reqs[0].bytes.data(), 4);
    EXPECT_EQ(967u, value);
    EXPECT_EQ(std::vector<uint32_t>(units, units + 8), CutUnits());

    struct {
        int formatResult, partitionResult;
        const char *message;
        size_t requests;
    } cases[] = {
        {-EIO, 0, "): failed to format, errno = 5", 1},  // no cut after a failed format
        {0, -EINVAL, "): failed to partition, errno = 22", 2},
    };
    for (const auto &c : cases) {
        flash_.formatResult = c.formatResult;
        flash_.partitionResult = c.partitionResult;
        size_t before = flash_.DriverRequests().size();
        LogCapture log;
        EXPECT_EQ(-1, UPDTMSysFormat(units, 8));
        EXPECT_TRUE(log.Contains(c.message, kErr)) << log.Dump();
        EXPECT_EQ(before + c.requests, flash_.DriverRequests().size());
    }
    LogCapture log;
    EXPECT_EQ(-1, UPDTMSysFormat(units, 7));
    EXPECT_EQ(-1, UPDTMSysFormat(nullptr, 8));
    EXPECT_EQ(2u, log.Find("UPDTMSysFormat(").size());
    EXPECT_EQ(2u, log.Find("): parameter error", kErr).size()) << log.Dump();
}

TEST_F(MultiSystem, ImagesThatFitAreWrittenAlone)
{
    ASSERT_TRUE(WriteFile(Image(1), std::string(3 * E, '1')));
    ASSERT_TRUE(WriteFile(Image(3), std::string(100, '3')));
    Prepare();
    LogCapture log;
    int fAll = 0;
    ASSERT_EQ(0, UPDTMSysDoPatch(layout_, 8, &fAll)) << log.Dump();
    EXPECT_EQ(0, fAll);
    EXPECT_TRUE(CutUnits().empty());
    for (int i = 0; i < 8; i++) {
        bool fWritten = i == 1 || i == 3;
        std::string image = ReadFile(Image(i));
        EXPECT_EQ(fWritten ? image + old_[i].substr(image.size()) : old_[i], flash_.Data(i)) << i;
        EXPECT_EQ(!fWritten, log.Contains(std::string("UPDTMSysDoPatch: skip updating [") + kParts[i] + "]", kErr));
        EXPECT_EQ(fWritten, log.Contains(std::string("UPDTMSysDoPatch: Finish updating [") + kParts[i] + "]", kErr));
    }
    EXPECT_TRUE(log.Contains("szCmd=[/bin/dd if='/tmp/patch/img3' of='/dev/mtd3' bs=16384]", kErr));
    EXPECT_EQ("P:80:      ", ReadFile("/tmp/update.progress"));
}

TEST_F(MultiSystem, FlagWritesEveryPartitionWithBackupsForMissingImages)
{
    ASSERT_TRUE(WriteFile(Image(2), std::string(E, '2')));
    Prepare();
    for (int i = 0; i < 8; i++)
        flash_.SetData(i, std::string(flash_.Size(i), '-'));  // the flash changed since
    int fAll = 1;
    ASSERT_EQ(0, UPDTMSysDoPatch(layout_, 8, &fAll));
    for (int i = 0; i < 8; i++) {
        std::string want = i == 2 ? std::string(E, '2') + std::string(3 * E, '-') : old_[i];
        EXPECT_EQ(want, flash_.Data(i)) << i;
    }
    EXPECT_EQ("P:100:      ", ReadFile("/tmp/update.progress"));
}

TEST_F(MultiSystem, TooLargeImageRecutsTheFlash)
{
    // Partition 1 (4 blocks) gets an image of 5 blocks; partition 2 has the
    // most to spare and gives the block.
    ASSERT_TRUE(WriteFile(Image(1), std::string(5 * E, 'K')));
    ASSERT_TRUE(WriteFile(Image(2), std::string(E, 'R')));
    Prepare();
    LogCapture log;
    int fAll = 0;
    ASSERT_EQ(0, UPDTMSysDoPatch(layout_, 8, &fAll)) << log.Dump();
    EXPECT_TRUE(log.Contains("UPDTMSysDoPatch(", kErr));
    EXPECT_TRUE(log.Contains("): NEED RE-PARTITION!!", kErr));
    EXPECT_EQ(1, fAll);
    EXPECT_EQ((std::vector<uint32_t>{2, 5, 3, 2, 2, 1, 1, 1}), CutUnits());
    EXPECT_EQ(std::string(5 * E, 'K'), flash_.Data(1));
    EXPECT_EQ(std::string(E, 'R'), flash_.Data(2).substr(0, E));
    // Every partition is written; those without an image get their backup.
    for (int i : {0, 3, 4, 5, 6, 7}) {
        EXPECT_EQ(old_[i], flash_.Data(i)) << i;
        EXPECT_TRUE(log.Contains(std::string("UPDTMSysDoPatch: Finish updating [") + kParts[i] + "]", kErr));
    }
    EXPECT_EQ(5 * (int64_t)E, gBootPatchInfo[1].size);
        // The donor moves up by the block gained before it and keeps its end.
    EXPECT_EQ(7 * E, gBootPatchInfo[2].start);
    EXPECT_EQ(3 * E, gBootPatchInfo[2].size);
}

// A row without a file name has no image: its partition gets its backup,
// never the patch directory itself.
TEST_F(MultiSystem, RowWithoutAFileNameGetsItsBackup)
{
    for (const char *file : {(const char *)nullptr, ""}) {
        Reset();
        gBootPatchInfo[3].file = file;
        Prepare();
        Scribble();
        LogCapture log;
        int fAll = 1;
        ASSERT_EQ(0, UPDTMSysDoPatch(layout_, 8, &fAll)) << log.Dump();
        EXPECT_EQ(old_[3], flash_.Data(3));
        EXPECT_TRUE(log.Contains("szCmd=[/bin/dd if='/tmp/patch/b@ckup/mtd_Config' of='/dev/mtd3' bs=16384]", kErr))
            << log.Dump();
    }
}

// A failed re-cut, or a failed dd of an image or of a backup, ends the write
// at once: the partitions before stay written, none after is.
TEST_F(MultiSystem, WriteStopsAtTheFirstFailure)
{
    struct Case {
        uint32_t cbImage1;    // 5 blocks do not fit: the flash is re-cut
        int fAll;
        int formatResult, partitionResult;
        const char *badImage; // made a directory, which dd cannot read
        int lostBackup;       // its backup file is removed, or -1
        const char *message;
        std::vector<int> written;
    } cases[] = {
        {5 * E, 0, -EIO, 0, nullptr, -1, "): fail to resize", {}},
        {5 * E, 0, 0, -EIO, nullptr, -1, "): fail to resize", {}},
        {3 * E, 0, 0, 0, "img3", -1,
         "failed to execute cmd=[/bin/dd if='/tmp/patch/img3' of='/dev/mtd3' bs=16384], ret = 1", {1}},
        {3 * E, 1, 0, 0, nullptr, 4,
         "failed to execute cmd=[/bin/dd if='/tmp/patch/b@ckup/mtd_RootFS2' of='/dev/mtd4' bs=16384], ret = 1",
         {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Reset();
        ASSERT_TRUE(WriteFile(Image(1), std::string(c.cbImage1, 'K')));
        if (c.badImage != nullptr) {
            ASSERT_TRUE(MakeDirs(std::string("/tmp/patch/") + c.badImage));
        }
        PrepareBroken(c.lostBackup, c.formatResult, c.partitionResult);
        LogCapture log;
        int fAll = c.fAll;
        EXPECT_EQ(-1, UPDTMSysDoPatch(layout_, 8, &fAll));
        EXPECT_TRUE(log.Contains(c.message, kErr)) << log.Dump();
        EXPECT_EQ(c.written, Written());
        EXPECT_EQ(c.written.size(), log.Find("UPDTMSysDoPatch: Finish updating [", kErr).size());
    }
}

// The flag is set before the driver is asked to cut: a cut that fails
// half-way is still rolled back with a cut to the old sizes.
TEST_F(MultiSystem, FailedCutIsRolledBackWithACut)
{
    ASSERT_TRUE(WriteFile(Image(1), std::string(5 * E, 'K')));
    Prepare();
    flash_.partitionResult = -EIO;
    int fAll = 0;
    EXPECT_EQ(-1, UPDTMSysDoPatch(layout_, 8, &fAll));
    EXPECT_EQ(1, fAll);

    flash_.partitionResult = 0;
    ASSERT_EQ(0, UPDTMSysRollBack(layout_, 8, fAll));
    EXPECT_EQ((std::vector<uint32_t>{2, 4, 4, 2, 2, 1, 1, 1}), CutUnits());
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(old_[i], flash_.Data(i)) << i;
}

TEST_F(MultiSystem, GroupUpdateNeedsEveryImageBeforeARecut)
{
    ASSERT_TRUE(WriteFile(Image(1), std::string(5 * E, 'K')));
    Prepare();
    gIsGroupUpdate = 1;
    LogCapture log;
    int fAll = 0;
    EXPECT_EQ(-1, UPDTMSysDoPatch(layout_, 8, &fAll));
    EXPECT_TRUE(log.Contains("): failed to update. [img0] does not exist", kErr)) << log.Dump();
    EXPECT_EQ(0, fAll);
    EXPECT_TRUE(CutUnits().empty());
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(old_[i], flash_.Data(i)) << i;
}

TEST_F(MultiSystem, NoDonorMeansNoRecut)
{
    ASSERT_TRUE(WriteFile(Image(1), std::string(20 * E, 'K')));
    Prepare();
    LogCapture log;
    int fAll = 0;
    EXPECT_EQ(-1, UPDTMSysDoPatch(layout_, 8, &fAll));
    EXPECT_TRUE(log.Contains("): negative balance", kErr));
    EXPECT_TRUE(log.Contains("): fail to resize", kErr)) << log.Dump();
    EXPECT_TRUE(CutUnits().empty());
    EXPECT_EQ(old_[1], flash_.Data(1));
}

TEST_F(MultiSystem, RollBackWritesTheBackupsOverThePresentLayout)
{
    ASSERT_TRUE(WriteFile(Image(1), std::string(3 * E, 'K')));
    Prepare();
    int fAll = 0;
    ASSERT_EQ(0, UPDTMSysDoPatch(layout_, 8, &fAll));
    ASSERT_NE(old_[1], flash_.Data(1));

    LogCapture log;
    ASSERT_EQ(0, UPDTMSysRollBack(layout_, 8, fAll));
    EXPECT_TRUE(CutUnits().empty());
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(old_[i], flash_.Data(i)) << i;
    EXPECT_TRUE(log.Contains("UPDTMSysRollBack(", kErr));
    EXPECT_TRUE(log.Contains("): command=[/bin/dd if='/tmp/patch/b@ckup/mtd_FIS Directory' "
                             "of='/dev/mtd7' bs=16384]",
                             kErr))
        << log.Dump();
    EXPECT_TRUE(log.Contains("UPDTMSysRollBack: Finish updating [RedBoot]", kErr));
    EXPECT_EQ("P:100:      ", ReadFile("/tmp/update.progress"));

    EXPECT_EQ(-1, UPDTMSysRollBack(nullptr, 8, 0));
    EXPECT_EQ(-1, UPDTMSysRollBack(layout_, 0, 0));
}

// A failed re-cut or dd ends the roll-back at once: no backup goes over a
// flash that was not cut back, and none after the failed one is written.
TEST_F(MultiSystem, RollBackStopsAtTheFirstFailure)
{
    struct Case {
        int fReformat;
        int formatResult, partitionResult;
        int lostBackup;  // its backup file is removed, or -1
        const char *message;
        std::vector<int> written;
    } cases[] = {
        {1, -EIO, 0, -1, "): fail to resize", {}},
        {1, 0, -EIO, -1, "): fail to resize", {}},
        {0, 0, 0, 4,
         "failed to execute cmd=[/bin/dd if='/tmp/patch/b@ckup/mtd_RootFS2' of='/dev/mtd4' bs=16384], ret = 1",
         {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Reset();
        PrepareBroken(c.lostBackup, c.formatResult, c.partitionResult);
        LogCapture log;
        EXPECT_EQ(-1, UPDTMSysRollBack(layout_, 8, c.fReformat));
        EXPECT_TRUE(log.Contains(c.message, kErr)) << log.Dump();
        EXPECT_EQ(c.written, Written());
        for (int i : c.written)
            EXPECT_EQ(old_[i], flash_.Data(i)) << i;
        EXPECT_EQ(c.written.size(), log.Find("UPDTMSysRollBack: Finish updating [", kErr).size());
    }
}

TEST_F(MultiSystem, RollBackAfterARecutCutsTheOldSizesFirst)
{
    ASSERT_TRUE(WriteFile(Image(1), std::string(5 * E, 'K')));
    Prepare();
    int fAll = 0;
    LogCapture log;
    ASSERT_EQ(0, UPDTMSysDoPatch(layout_, 8, &fAll));
    ASSERT_EQ(1, fAll);
    // Partition 2 gave a block and has no image: its backup goes in as far
    // as it fits (its data lies in the first block).
    EXPECT_TRUE(log.Contains("szCmd=[/bin/dd if='/tmp/patch/b@ckup/mtd_RootFS1' of='/dev/mtd2' "
                             "bs=16384 count=3]",
                             kErr))
        << log.Dump();
    EXPECT_EQ(old_[2].substr(0, 3 * E), flash_.Data(2));

    ASSERT_EQ(0, UPDTMSysRollBack(layout_, 8, fAll));
    EXPECT_EQ((std::vector<uint32_t>{2, 4, 4, 2, 2, 1, 1, 1}), CutUnits());
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(old_[i], flash_.Data(i)) << i;
}

} // namespace
