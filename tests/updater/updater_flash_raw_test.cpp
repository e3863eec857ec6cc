// Raw-flash partitions of the RedBoot layout: preparation of the patch
// table against the FIS directory, the size adjustment and the backup, on
// flash partitions served by the device model.
#include "updater.h"

#include "bounded_run.h"
#include "device_model.h"
#include "flash_model.h"
#include "log_capture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <functional>
#include <unistd.h>

using namespace qirotest;

namespace {

const int kErr = LOG_USER | LOG_ERR;
const uint32_t E = 4096;  // the erase block of these tests

FIS_ENTRY Fis(const char *name, uint32_t addr, uint32_t size, uint32_t datalen = 0)
{
    FIS_ENTRY e;
    memset(&e, 0, sizeof(e));
    memcpy(e.szName, name, std::min(strlen(name), sizeof(e.szName)));
    e.ulFlashAddr = addr;
    e.ulSize = size;
    e.ulDataLen = datalen;
    return e;
}

// The boot loader first, the FIS directory last: 24 blocks of flash.
std::vector<FIS_ENTRY> Directory()
{
    return {Fis("RedBoot", 0, 4 * E, 10000),        Fis("Kernel", 4 * E, 8 * E, 20000),
            Fis("RootFS1", 12 * E, 8 * E, 30000),   Fis("vendor", 20 * E, 2 * E, 5000),
            Fis("RedBoot Config", 22 * E, E, 100), Fis("FIS Directory", 23 * E, E, 4096)};
}

void SetTable(const std::vector<std::pair<const char *, const char *>> &rows)
{
    memset(gBootPatchInfo, 0, sizeof(gBootPatchInfo));
    for (size_t i = 0; i < rows.size(); i++) {
        gBootPatchInfo[i].part = rows[i].first;
        gBootPatchInfo[i].file = rows[i].second;
        gBootPatchInfo[i].nadjust = 7;  // preparation starts every row afresh
    }
    gBootPatchCount = (int)rows.size();
}

class RawFlash : public ::testing::Test {
protected:
    RawFlash() : flash_({4 * E, 8 * E, 8 * E, E, E, 2 * E, E, E}, E) {}
    void SetUp() override
    {
        ASSERT_TRUE(MakeDirs("/tmp/patch"));
        ASSERT_EQ(0, chdir("/tmp/patch"));
    }
    void TearDown() override
    {
        ASSERT_EQ(0, chdir("/"));
        RemoveTree("/tmp/patch");
    }
    FlashModel flash_;
};

TEST(FlashNames, LookupsIgnoreCase)
{
    LogCapture log;
    EXPECT_STREQ("/dev/mtd7", SzUPDTGetDeviceByName("fis directory"));
    EXPECT_STREQ("/dev/mtd0", SzUPDTGetDeviceByName("REDBOOT"));
    EXPECT_EQ(nullptr, SzUPDTGetDeviceByName("RedBoot2"));
    EXPECT_TRUE(log.Contains("SzUPDTGetDeviceByName(", kErr));
    EXPECT_TRUE(log.Contains("): unknown partition name [RedBoot2]", kErr)) << log.Dump();
    EXPECT_EQ(nullptr, SzUPDTGetDeviceByName(nullptr));
    EXPECT_TRUE(log.Contains("): parameter error", kErr));

    // A name that fills all 16 bytes has no terminator in the entry.
    std::vector<FIS_ENTRY> fis = {Fis("Kernel", 0, E), Fis("kernel", E, E), Fis("ABCDEFGHIJKLMNOP", 0, E)};
    EXPECT_EQ(0, GetIdxByName("KERNEL", fis.data(), 3));  // the first match
    EXPECT_EQ(2, GetIdxByName("abcdefghijklmnop", fis.data(), 3));
    EXPECT_EQ(-1, GetIdxByName("ABCDEFGHIJKLMNOPQ", fis.data(), 3));
    EXPECT_EQ(-1, GetIdxByName("Kernel", fis.data(), 0));
    EXPECT_EQ(-1, GetIdxByName(nullptr, fis.data(), 3));
    EXPECT_EQ(-1, GetIdxByName("Kernel", nullptr, 3));

    struct {
        const char *name;
        int fixed;
    } cases[] = {{"vendor", 1},  {"VENDOR", 1}, {"RedBoot Config", 1}, {"fis directory", 1},
                 {"RedBoot", 0}, {"vender", 0}, {"FIS", 0},            {nullptr, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c.fixed, UPDTIsFixedPartition(c.name)) << (c.name ? c.name : "null");
}

TEST(FileCksum, GivesCrcAndSizeOfAnyPath)
{
    ASSERT_TRUE(WriteFile("/tmp/it's a file", "hello\n"));
    char crc[16] = "", size[16] = "";
    ASSERT_EQ(0, UPDTGetFileCksum("/tmp/it's a file", crc, size));
    EXPECT_STREQ("3015617425", crc);
    EXPECT_STREQ("6", size);

    // Whatever the tool prints must give two words that fit their buffers.
    struct {
        const char *output;  // nullptr: the real tool on a missing file
        const char *message;
    } cases[] = {
        {nullptr, "Fail to get checksum, err="},
        {"", "Fail to get checksum, err="},
        {"12345", "Fail to get file size, err="},
        {"1234567890123456 7", "Fail to get checksum, err="},
        {"1 1234567890123456", "Fail to get file size, err="},
    };
    for (const auto &c : cases) {
        if (c.output != nullptr) {
            ASSERT_TRUE(InstallTool("/usr/bin/cksum", std::string("#!/bin/sh\necho '") + c.output + "'\n"));
        }
        LogCapture log;
        strcpy(crc, "keep");
        strcpy(size, "keep");
        EXPECT_EQ(-1, UPDTGetFileCksum("/tmp/none", crc, size)) << c.message;
        EXPECT_TRUE(log.Contains(c.message, kErr)) << log.Dump();
        EXPECT_STREQ("keep", crc);
        EXPECT_STREQ("keep", size);
    }
}

TEST_F(RawFlash, PreparationFillsEveryRow)
{
    ASSERT_TRUE(WriteFile("zImage", std::string(8 * E, 'k')));
    ASSERT_TRUE(WriteFile("rd.gz", std::string(3 * E + 1, 'r')));
    flash_.SetData(1, std::string(8 * E, 'k'));  // the partition holds the image already
    SetTable({{"Kernel", "zImage"}, {"RootFS1", "rd.gz"}, {"vendor", "vender"}});
    std::vector<FIS_ENTRY> fis = Directory();
    LogCapture log;

    ASSERT_EQ(0, UPDTInitPatchInfo(fis.data(), (int)fis.size())) << log.Dump();
    EXPECT_EQ(E, gEraseBlockSize);
    struct {
        uint32_t start, size;
        int64_t datalen;
        int32_t balance;
        int fneedupdate;
    } want[] = {
        {4 * E, 8 * E, 8 * E, 0, 1},         // exactly 8 blocks; written though equal
        {12 * E, 8 * E, 3 * E + 1, 4, 1},    // one byte more takes a block more
        {20 * E, 2 * E, 5000, 0, 0},         // no image: the partition is kept
    };
    for (int i = 0; i < 3; i++) {
        const BootPatchInfo &row = gBootPatchInfo[i];
        EXPECT_EQ(want[i].start, row.start) << i;
        EXPECT_EQ(want[i].size, row.size) << i;
        EXPECT_EQ(want[i].datalen, row.datalen) << i;
        EXPECT_EQ(want[i].balance, row.balance) << i;
        EXPECT_EQ(want[i].fneedupdate, row.fneedupdate) << i;
        EXPECT_EQ(0, row.nadjust) << i;
    }
    EXPECT_TRUE(log.Contains("flashsize = 0x00018000, eraseblock = 0x00001000", kErr)) << log.Dump();
    EXPECT_TRUE(log.Contains("PATCHINFO: part[RootFS1] file[rd.gz] start = [0x0000C000] size[0x32768] "
                             "datalen=[0x00003001] nblock[4] balance[4] fneedupdate[1]",
                             kErr));
    EXPECT_TRUE(log.Contains("): file [vender] not included in the patch package ", kErr));
}

TEST_F(RawFlash, BootLoaderIsWrittenOnlyWhenItDiffers)
{
    const std::string image(10000, 'b');
    ASSERT_TRUE(WriteFile("RedBoot.msys", image));
    const std::string padded = image + std::string(4 * E - image.size(), '\xFF');
    struct {
        std::string partition;  // empty: the partition cannot be read
        bool copyFails;         // the comparison copy cannot be made
        int fneedupdate;
        int64_t datalen;
    } cases[] = {
        {padded, false, 0, 10000},  // padded, equal: kept
        {image + std::string(4 * E - image.size(), '\0'), false, 1, 10000},
        {padded, true, 1, 10000},  // not compared: written
        {"", false, 0, 10000},
    };
    std::vector<FIS_ENTRY> fis = Directory();
    fis[0].ulDataLen = 12345;
    for (const auto &c : cases) {
        if (c.partition.empty())
            unlink("/dev/mtd0");
        else
            flash_.SetData(0, c.partition);
        // A cp that fails, as on a full /tmp.
        if (c.copyFails) {
            ASSERT_EQ(0, rename("/bin/cp", "/bin/cp.real"));
            ASSERT_TRUE(InstallTool("/bin/cp", "#!/bin/sh\nexit 1\n"));
        }
        SetTable({{"RedBoot", "RedBoot.msys"}});
        LogCapture log;
        ASSERT_EQ(0, UPDTInitPatchInfo(fis.data(), (int)fis.size()));
        if (c.copyFails) {
            ASSERT_EQ(0, rename("/bin/cp.real", "/bin/cp"));
        }
        EXPECT_EQ(c.fneedupdate, gBootPatchInfo[0].fneedupdate);
        EXPECT_EQ(c.fneedupdate ? 10000 : 12345, gBootPatchInfo[0].datalen);
        EXPECT_EQ(!c.fneedupdate, log.Contains("Skipping RedBoot.msys due to the checksum matches", kErr))
            << log.Dump();
        EXPECT_EQ(c.copyFails,
                  log.Contains("fail to copy Image (RedBoot.msys) to a temp file. WEXITSTATUS()=1", kErr))
            << log.Dump();
        EXPECT_FALSE(FileExists("/tmp/imgbuff.tmp"));
    }
}

TEST_F(RawFlash, BootLoaderComparisonUsesATemporaryFileOfItsOwn)
{
    // Whatever stands at "/tmp/imgbuff.tmp" before the comparison, the image
    // is copied into a file of the comparison's own: nothing is written
    // through a link, and no copy waits on a FIFO.
    const std::string image(10000, 'b');
    ASSERT_TRUE(WriteFile("RedBoot.msys", image));
    flash_.SetData(0, image + std::string(4 * E - image.size(), '\xFF'));  // equal: kept
    const char *victim = "/tmp/victim";
    struct Case {
        const char *what;
        std::function<bool()> plant;
    } cases[] = {
        {"link to another file", [&] { return symlink(victim, "/tmp/imgbuff.tmp") == 0; }},
        {"link to nothing", [] { return symlink("/tmp/nowhere", "/tmp/imgbuff.tmp") == 0; }},
        {"FIFO", [] { return mkfifo("/tmp/imgbuff.tmp", 0666) == 0; }},
        {"file left behind", [] { return WriteFile("/tmp/imgbuff.tmp", std::string(9 * E, 'x')); }},
    };
    std::vector<FIS_ENTRY> fis = Directory();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(victim, "precious"));
        ASSERT_TRUE(c.plant());
        SetTable({{"RedBoot", "RedBoot.msys"}});

        BoundedResult r = RunBounded(
            [&] {
                if (UPDTInitPatchInfo(fis.data(), (int)fis.size()) != 0)
                    return -1;
                return gBootPatchInfo[0].fneedupdate;
            },
            30);

        EXPECT_TRUE(r.bEnded);
        EXPECT_EQ(0, r.value);  // the equal boot loader is recognised and kept
        EXPECT_EQ("precious", ReadFile(victim));
        EXPECT_FALSE(FileExists("/tmp/nowhere"));
        EXPECT_FALSE(FileExists("/tmp/imgbuff.tmp"));
        unlink("/tmp/imgbuff.tmp");
        unlink("/tmp/nowhere");
    }
    unlink(victim);
}

TEST_F(RawFlash, PreparationFailures)
{
    ASSERT_TRUE(WriteFile("rd.gz", std::string(25 * E, 'r')));
    struct Case {
        std::vector<FIS_ENTRY> fis;
        std::vector<std::pair<const char *, const char *>> rows;
        int infoResult;
        uint32_t erasesize;
        std::vector<std::string> messages;
    };
    std::vector<FIS_ENTRY> noDir = Directory();
    noDir.pop_back();
    std::vector<FIS_ENTRY> dirFirst = Directory();
    dirFirst.back().ulFlashAddr = 0;
    Case cases[] = {
        {noDir, {}, 0, E, {"): ulAddrMtd7 = 0, ulAddrMtd0 = 0, ulSizeMtd7 = 0", "): flashsize == 0"}},
        {dirFirst, {}, 0, E, {"): ulAddrMtd7 = 0, ulAddrMtd0 = 0, ulSizeMtd7 = 1000", "): flashsize == 0"}},
        {Directory(), {}, -EIO, E, {"): fail to get device info"}},
        {Directory(), {}, 0, 0, {"): gEraseBlockSize == 0"}},
        {Directory(), {{"RootFS1", "rd.gz"}}, 0, E, {"): the binary size exceeds flash size limit(total = 25)"}},
    };
    for (const Case &c : cases) {
        SetTable(c.rows);
        flash_.infoResult = c.infoResult;
        flash_.SetEraseSize(c.erasesize);
        LogCapture log;
        EXPECT_EQ(-1, UPDTInitPatchInfo(c.fis.data(), (int)c.fis.size())) << c.messages[0];
        for (const std::string &m : c.messages) {
            EXPECT_TRUE(log.Contains(m, kErr)) << log.Dump();
            for (const LogLine &line : log.Find(m, kErr))
                EXPECT_EQ(0u, line.text.rfind("UPDTInitPatchInfo(", 0)) << line.text;
        }
    }
    LogCapture log;
    std::vector<FIS_ENTRY> fis = Directory();
    flash_.infoResult = 0;
    flash_.SetEraseSize(E);
    // A partition that the directory lacks; the rows before it stay filled.
    SetTable({{"Kernel", "zImage"}, {"RootFS2", "rootfs2.img"}});
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis.data(), (int)fis.size()));
    EXPECT_TRUE(log.Contains("): get idx of partition 1 [RootFS2] fail", kErr)) << log.Dump();
    EXPECT_EQ(4 * E, gBootPatchInfo[0].start);

    log.Clear();
    EXPECT_EQ(-1, UPDTInitPatchInfo(nullptr, 6));
    EXPECT_EQ(-1, UPDTInitPatchInfo(fis.data(), 0));
    EXPECT_EQ(2u, log.Find("): parameter error ", kErr).size()) << log.Dump();
}

// The flash spans from the boot loader's start to the end of the FIS
// directory, wherever the boot loader lies; the data may fill it exactly.
TEST_F(RawFlash, DataMayFillTheFlashExactly)
{
    struct {
        uint32_t base;  // address of the boot loader, and the shift of every entry
        uint32_t cbImage;
        int result;
    } cases[] = {
        {0, 24 * E, 0},
        {0, 24 * E + 1, -1},
        {2 * E, 24 * E, 0},
        {2 * E, 24 * E + 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base + c.cbImage);
        std::vector<FIS_ENTRY> fis = Directory();
        for (FIS_ENTRY &e : fis)
            e.ulFlashAddr += c.base;
        ASSERT_TRUE(WriteFile("rd.gz", std::string(c.cbImage, 'r')));
        SetTable({{"RootFS1", "rd.gz"}});
        LogCapture log;
        EXPECT_EQ(c.result, UPDTInitPatchInfo(fis.data(), (int)fis.size()));
        EXPECT_TRUE(log.Contains("flashsize = 0x00018000, eraseblock = 0x00001000", kErr)) << log.Dump();
        EXPECT_EQ(c.result != 0,
                  log.Contains("): the binary size exceeds flash size limit(total = 25)", kErr));
    }
}

TEST_F(RawFlash, EmptyTableOnlyMeasuresTheFlash)
{
    SetTable({});
    std::vector<FIS_ENTRY> fis = Directory();
    LogCapture log;
    EXPECT_EQ(0, UPDTInitPatchInfo(fis.data(), (int)fis.size()));
    EXPECT_TRUE(log.Contains("flashsize = 0x00018000, eraseblock = 0x00001000", kErr));
}

struct Row {
    const char *part;
    uint32_t start, size;
    int32_t balance;
};

// A table ended by a row with a NULL part, as the adjustment walks it.
std::vector<BootPatchInfo> Rows(const std::vector<Row> &rows)
{
    std::vector<BootPatchInfo> out(rows.size() + 1);
    memset(out.data(), 0, out.size() * sizeof(BootPatchInfo));
    for (size_t i = 0; i < rows.size(); i++) {
        out[i].part = rows[i].part;
        out[i].start = rows[i].start;
        out[i].size = rows[i].size;
        out[i].balance = rows[i].balance;
    }
    return out;
}

TEST(AdjustPartitionSize, BlocksMoveToTheShortRowAndLaterRowsShift)
{
    gEraseBlockSize = E;
    std::vector<BootPatchInfo> t = Rows({{"p0", 0, 10 * E, 0},
                                         {"p1", 10 * E, 10 * E, 0},
                                         {"p2", 20 * E, 10 * E, -3},
                                         {"p3", 30 * E, 10 * E, 0},
                                         {"p4", 40 * E, 10 * E, 0},
                                         {"p5", 50 * E, 10 * E, 3},
                                         {"p6", 60 * E, 10 * E, 0}});
    ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(t.data(), 7));
    struct {
        uint32_t start, size;
        int32_t balance, nadjust;
        int fneedupdate;
    } want[] = {
        {0, 10 * E, 0, 0, 0},       {10 * E, 10 * E, 0, 0, 0}, {20 * E, 13 * E, 0, 3, 1},
        {33 * E, 10 * E, 0, 0, 1},  {43 * E, 10 * E, 0, 0, 1}, {53 * E, 7 * E, 0, -3, 1},
        {60 * E, 10 * E, 0, 0, 0},
    };
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(want[i].start, t[i].start) << i;
        EXPECT_EQ(want[i].size, t[i].size) << i;
        EXPECT_EQ(want[i].balance, t[i].balance) << i;
        EXPECT_EQ(want[i].nadjust, t[i].nadjust) << i;
        EXPECT_EQ(want[i].fneedupdate, t[i].fneedupdate) << i;
    }
}

TEST(AdjustPartitionSize, DonorsAndTheirLimits)
{
    gEraseBlockSize = E;
    struct Case {
        std::vector<Row> rows;
        int result;
        std::vector<int32_t> balance, nadjust;
    } cases[] = {
        // The first short row is served first; a donor falls to 0, never below.
        {{{"p0", 0, E, 0}, {"p1", E, E, -2}, {"p2", 2 * E, E, -1}, {"p3", 3 * E, E, 2}},
         -1, {0, 0, -1, 0}, {0, 2, 0, -2}},
        {{{"p0", 0, E, 0}, {"p1", E, E, -2}, {"p2", 2 * E, E, -1}, {"p3", 3 * E, E, 3}},
         0, {0, 0, 0, 0}, {0, 2, 1, -3}},
        // The most to spare gives first; ties stay with the earlier row.
        {{{"p0", 0, E, 1}, {"p1", E, E, 2}, {"p2", 2 * E, E, 2}, {"p3", 3 * E, E, -1}},
         0, {1, 1, 2, 0}, {0, -1, 0, 1}},
        // Fixed partitions and the boot loader's image never give...
        {{{"p0", 0, E, 0}, {"vendor", E, E, 5}, {"p2", 2 * E, E, -1}, {"RedBoot.msys", 3 * E, E, 5},
          {"FIS Directory", 4 * E, E, 5}},
         -1, {0, 5, -1, 5, 5}, {0, 0, 0, 0, 0}},
        // ...except row 0, the search's first candidate whatever its name.
        {{{"vendor", 0, E, 2}, {"p1", E, E, -1}}, 0, {1, 0}, {-1, 1}},
    };
    for (const Case &c : cases) {
        std::vector<BootPatchInfo> t = Rows(c.rows);
        LogCapture log;
        EXPECT_EQ(c.result, ErrUPDTAdjustPartitionSize(t.data(), (int)c.rows.size()));
        EXPECT_EQ(c.result != 0, log.Contains("): negative balance", kErr)) << log.Dump();
        for (size_t i = 0; i < c.rows.size(); i++) {
            EXPECT_EQ(c.balance[i], t[i].balance) << c.rows[i].part;
            EXPECT_EQ(c.nadjust[i], t[i].nadjust) << c.rows[i].part;
        }
    }
}

TEST(AdjustPartitionSize, FixedPartitionsNeitherMoveNorResize)
{
    gEraseBlockSize = E;
    std::vector<BootPatchInfo> t =
        Rows({{"p0", 0, 4 * E, -1}, {"vendor", 4 * E, 2 * E, 0}, {"p2", 6 * E, 4 * E, 1}});
    ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(t.data(), 3));
    EXPECT_EQ(5 * E, t[0].size);
    EXPECT_EQ(1, t[0].fneedupdate);
    EXPECT_EQ(4 * E, t[1].start);
    EXPECT_EQ(2 * E, t[1].size);
    EXPECT_EQ(0, t[1].fneedupdate);
    EXPECT_EQ(7 * E, t[2].start);
    EXPECT_EQ(3 * E, t[2].size);
    EXPECT_EQ(1, t[2].fneedupdate);
}

TEST(AdjustPartitionSize, ShiftWalksToTheRowWithoutAName)
{
    gEraseBlockSize = E;
    // Row 0 gives a block though fixed, and as a fixed partition keeps its
    // place and size: the rows after the grown one move up, those past the
    // count too, up to the row without a name.
    std::vector<BootPatchInfo> t =
        Rows({{"vendor", 0, 4 * E, 2}, {"p1", 4 * E, 4 * E, -1}, {"p2", 8 * E, 4 * E, 0}, {"p3", 12 * E, 4 * E, 0}});
    ASSERT_EQ(0, ErrUPDTAdjustPartitionSize(t.data(), 2));
    EXPECT_EQ(4 * E, t[0].size);
    EXPECT_EQ(5 * E, t[1].size);
    for (int i : {2, 3}) {
        EXPECT_EQ((4u * i + 1) * E, t[i].start) << i;
        EXPECT_EQ(4 * E, t[i].size) << i;
        EXPECT_EQ(1, t[i].fneedupdate) << i;
    }
}

std::vector<FIS_ENTRY> AllPartitions()
{
    std::vector<FIS_ENTRY> out;
    for (const FLASH_DEV_ENTRY *p = gFlashDevTable; p->szName != nullptr; p++)
        out.push_back(Fis(p->szName, 0, 0));
    return out;
}

TEST_F(RawFlash, BackupCopiesEveryPartition)
{
    // The patch directory may hold blanks and quotes.
    snprintf(gUpdateDir, sizeof(gUpdateDir), "%s", "/tmp/pat ch's dir");
    const std::string backup = std::string(gUpdateDir) + "/b@ckup/";
    ASSERT_TRUE(WriteFile(backup + "stale", "old"));
    std::vector<FIS_ENTRY> fis = AllPartitions();
    ASSERT_EQ(8u, fis.size());
    LogCapture log;

    ASSERT_EQ(0, UPDTBackupOldPartition(fis.data(), 8)) << log.Dump();
    EXPECT_FALSE(FileExists(backup + "stale"));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(flash_.Data(i), ReadFile(backup + "mtd_" + fis[i].szName)) << fis[i].szName;
    EXPECT_EQ("P:65:      ", ReadFile("/tmp/update.progress"));
    EXPECT_TRUE(log.Contains("szCmd=[/bin/rm -rf '/tmp/pat ch'\\''s dir'/b@ckup; "
                             "/bin/mkdir -p '/tmp/pat ch'\\''s dir'/b@ckup]",
                             kErr))
        << log.Dump();
    EXPECT_TRUE(log.Contains("UPDTBackupOldPartition("));
    EXPECT_TRUE(log.Contains("): command=[/bin/dd if='/dev/mtd7' of='/tmp/pat ch'\\''s dir/b@ckup/"
                             "mtd_FIS Directory' bs=16384]",
                             kErr));
}

TEST_F(RawFlash, BackupStopsAtTheFirstFailure)
{
    snprintf(gUpdateDir, sizeof(gUpdateDir), "%s", "/tmp/patch");
    std::vector<FIS_ENTRY> fis = {Fis("RedBoot", 0, 0), Fis("kernel", 0, 0), Fis("Unknown", 0, 0),
                                  Fis("Config", 0, 0)};
    LogCapture log;
    EXPECT_EQ(-1, UPDTBackupOldPartition(fis.data(), 4));
    EXPECT_TRUE(log.Contains("): fail to get device path", kErr)) << log.Dump();
    EXPECT_EQ(flash_.Data(1), ReadFile("/tmp/patch/b@ckup/mtd_kernel"));
    EXPECT_FALSE(FileExists("/tmp/patch/b@ckup/mtd_Config"));
    EXPECT_EQ("P:35:      ", ReadFile("/tmp/update.progress"));

    // A partition that cannot be read fails its copy.
    ASSERT_EQ(0, unlink("/dev/mtd3"));
    EXPECT_EQ(-1, UPDTBackupOldPartition(fis.data() + 3, 1));
    EXPECT_TRUE(log.Contains("UPDTExecute(", kErr));
    EXPECT_TRUE(log.Contains("failed to execute cmd=[/bin/dd if='/dev/mtd3' of='/tmp/patch/b@ckup/mtd_Config' "
                             "bs=16384], ret = 1",
                             kErr))
        << log.Dump();

    EXPECT_EQ(-1, UPDTBackupOldPartition(nullptr, 1));
    EXPECT_EQ(-1, UPDTBackupOldPartition(fis.data(), 0));
}

} // namespace
