// Checksum files and sampling: QIROFileSampleGet, QIROChecksumFileVerify,
// QIROPatchChecksumVerify, QIROCksumTempCompare, on real files with the
// cksum stand-in at "/usr/bin/cksum".
#include "qirosystem.h"

#include "checksum_file.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qirotest;

namespace {

const char kDir[] = "/tmp/patch";

struct Sample {
    int rc;
    long offset;
    long sum;
    long size;
};

// The sample of path at pos; -7 marks what was not stored.
Sample SampleOf(const std::string &path, long pos)
{
    Sample s = {0, 0, -7, -7};
    s.rc = QIROFileSampleGet(path.c_str(), &pos, &s.sum, &s.size);
    s.offset = pos;
    return s;
}

// Bytes 0..n-1 with distinct values, so that any other sample differs.
std::string Ramp(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += (char)(i * 7 + 1);
    return s;
}

std::string Repeat(const std::string &line, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += line;
    return out;
}

TEST(CksumStandIn, PrintsPosixCrcSizeAndName)
{
    ASSERT_TRUE(InstallCksum());
    ASSERT_TRUE(WriteFile("/tmp/digits", "123456789"));
    ASSERT_TRUE(WriteFile("/tmp/empty", ""));
    std::string out;
    EXPECT_EQ(0, RunExitCode({"/usr/bin/cksum", "-o", "3", "/tmp/digits", "/tmp/empty"}, &out));
    EXPECT_EQ("930766865 9 /tmp/digits\n4294967295 0 /tmp/empty\n", out);
    EXPECT_EQ(1, RunExitCode({"/usr/bin/cksum", "-o", "3", "/tmp"}, &out));
    EXPECT_EQ(1, RunExitCode({"/usr/bin/cksum", "-a", "md5", "/tmp/digits"}, &out));
}

TEST(FileSampleGet, SamplesFilesAndFixedKinds)
{
    ASSERT_TRUE(MakeDirs(kDir));
    const std::string ramp = Ramp(10);
    ASSERT_TRUE(WriteFile("/tmp/patch/ten", ramp));
    ASSERT_TRUE(WriteFile("/tmp/patch/two", "\xff\x80"));
    // The first n bytes of the ramp, n = 4 to 7.
    const char *const prefixes[] = {"/tmp/patch/four", "/tmp/patch/five", "/tmp/patch/six", "/tmp/patch/seven"};
    for (size_t n = 4; n <= 7; n++)
        ASSERT_TRUE(WriteFile(prefixes[n - 4], ramp.substr(0, n)));
    ASSERT_TRUE(WriteFile("/tmp/patch/empty", ""));
    ASSERT_EQ(0, mkfifo("/tmp/patch/fifo", 0644));
    ASSERT_EQ(0, symlink("/no/such/target", "/tmp/patch/link"));
    auto bytes = [&](int from) {
        long sum = 0;
        for (int i = from; i < from + 4; i++)
            sum += (unsigned char)ramp[i];
        return sum;
    };

    struct Case {
        const char *path;
        long pos;
        Sample want;
    } cases[] = {
        // Fewer than four bytes: all of them, from offset 0, whatever drawn.
        {"/tmp/patch/two", -1, {0, 0, 0xff + 0x80, 2}},
        {"/tmp/patch/two", 2, {0, 0, 0xff + 0x80, 2}},
        {"/tmp/patch/ten", 10, {0, 0, bytes(0), 10}},
        {"/tmp/patch/ten", 16, {0, 6, bytes(6), 10}},
        // Offset 8 has only two bytes after it: moved back to 4, and the
        // stored pos 14 gives the same bytes again.
        {"/tmp/patch/ten", 18, {0, 4, bytes(4), 10}},
        {"/tmp/patch/ten", 14, {0, 4, bytes(4), 10}},
        {"/tmp/patch/ten", 12, {0, 2, bytes(2), 10}},
        // Offset 3 of a 4- to 6-byte file has fewer than four bytes after
        // it and is no more than 3: the last four bytes are read. A 7-byte
        // file has its four bytes there.
        {"/tmp/patch/four", 4 + 3, {0, 0, bytes(0), 4}},
        {"/tmp/patch/five", 5 + 3, {0, 1, bytes(1), 5}},
        {"/tmp/patch/six", 6 + 3, {0, 2, bytes(2), 6}},
        {"/tmp/patch/seven", 7 + 3, {0, 3, bytes(3), 7}},
        {"/tmp/patch/empty", 99, {0, 0, 2767, 0}},
        {"/tmp/patch/fifo", -1, {0, 51, 1824, 0}},
        {"/tmp/patch/fifo", 999999999999999, {0, 51, 1824, 0}},
        {"/dev/null", 5, {0, 130, 1814, 0}},
        {"/dev/qiroboot1", 5, {0, 117, 2552, 0}},
        // A link is not followed: its sample is the offset.
        {"/tmp/patch/link", 15 + 3, {0, 3, 3, 15}},
        {"/tmp/patch/missing", 0, {QKIT_ERR_STAT_FAILED, 0, -7, -7}},
        {"/tmp/patch/ten", 9, {QKIT_ERR_BAD_SAMPLE_POS, 9, -7, -7}},
        {"/tmp/patch/link", 14, {QKIT_ERR_BAD_SAMPLE_POS, 14, -7, -7}},
        // Beyond the end: nothing to read. A directory reads nothing either.
        // A failure stores nothing.
        {"/tmp/patch/ten", 40, {QKIT_ERR_READ_FAILED, 40, -7, -7}},
        {"/tmp/patch", 1000000, {QKIT_ERR_READ_FAILED, 1000000, -7, -7}},
    };
    for (const Case &c : cases) {
        Sample got = SampleOf(c.path, c.pos);
        EXPECT_EQ(c.want.rc, got.rc) << c.path << " at " << c.pos;
        EXPECT_EQ(c.want.offset, got.offset) << c.path << " at " << c.pos;
        EXPECT_EQ(c.want.sum, got.sum) << c.path << " at " << c.pos;
        EXPECT_EQ(c.want.size, got.size) << c.path << " at " << c.pos;
    }

    // A new sample lies within the file and is taken again unchanged.
    for (int i = 0; i < 20; i++) {
        Sample drawn = SampleOf("/tmp/patch/ten", -1);
        ASSERT_EQ(0, drawn.rc);
        ASSERT_LE(0, drawn.offset);
        ASSERT_GE(6, drawn.offset);
        EXPECT_EQ(bytes((int)drawn.offset), drawn.sum);
        Sample again = SampleOf("/tmp/patch/ten", 10 + drawn.offset);
        EXPECT_EQ(drawn.offset, again.offset);
        EXPECT_EQ(drawn.sum, again.sum);
    }
}

TEST(FileSampleGet, OpenAndSeekFailures)
{
    // Another user cannot open a file of root's with mode 0600.
    ASSERT_TRUE(WriteFile("/tmp/secret", "0123456789", 0600));
    pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        _exit(SampleOf("/tmp/secret", 12).rc == QKIT_ERR_OPEN_FAILED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // ext2 files end far below what a pos field can hold: the seek fails.
    ASSERT_TRUE(MountFs("/dev/qiroboot2", "/tmp/ext2", "ext2"));
    ASSERT_TRUE(WriteFile("/tmp/ext2/image", "0123456789"));
    EXPECT_EQ(QKIT_ERR_SEEK_FAILED, SampleOf("/tmp/ext2/image", 999999999999999).rc);
    ASSERT_TRUE(Unmount("/tmp/ext2"));
}

TEST(CksumTempCompare, ComparesTheFirstTwoWords)
{
    EXPECT_EQ(QKIT_ERR_OPEN_FAILED, QIROCksumTempCompare("1", "2"));
    struct Case {
        const char *temp;
        const char *crc;
        const char *size;
        int want;
    } cases[] = {
        {"3015617425 6 /tmp/patch/VERSION\n", "3015617425", "6", 0},
        {" \t3015617425\t \t6\nsecond line\n", "3015617425", "6", 0},
        {"3015617425 6", "3015617425", "6", 0},
        {"3015617425 6\n", "3015617425", "60", QKIT_ERR_CHECKSUM_MISMATCH},
        {"3015617425 6\n", "301561742", "6", QKIT_ERR_CHECKSUM_MISMATCH},
        {"3015617425\n6\n", "3015617425", "6", QKIT_ERR_CHECKSUM_MISMATCH},
        {"3015617425\r 6\n", "3015617425", "6", QKIT_ERR_CHECKSUM_MISMATCH},
        {"\n3015617425 6\n", "3015617425", "6", QKIT_ERR_CHECKSUM_MISMATCH},
        {"", "3015617425", "6", QKIT_ERR_CHECKSUM_MISMATCH},
        // Words end after 15 characters; the rest is the next word.
        {"1234567890123456 7\n", "123456789012345", "6", 0},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteFile("/tmp/cksum.tmp", c.temp));
        EXPECT_EQ(c.want, QIROCksumTempCompare(c.crc, c.size)) << c.temp;
    }
}

// A patch directory with a checksum file made by the appliance's rules.
class ChecksumVerify : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InstallCksum());
        ASSERT_TRUE(WriteFile("/tmp/patch/VERSION", "majorversion=\"7\"\nbuildnumber=\"7300\"\n"));
        ASSERT_TRUE(WriteFile("/tmp/patch/zImage", Ramp(3000)));
        ASSERT_TRUE(WriteFile("/tmp/patch/texts/enu/strings", "[update]\nok=\"OK\"\n"));
        for (const char *name : {"VERSION", "texts/enu/strings", "zImage"}) {
            ChecksumEntry entry;
            ASSERT_TRUE(ChecksumEntryMake(kDir, name, &entry)) << name;
            entries_.push_back(entry);
        }
    }

    std::string Lines() const
    {
        std::string text;
        for (const ChecksumEntry &entry : entries_)
            text += ChecksumLine(entry);
        return text;
    }
    std::string Trailer() const { return ChecksumTrailer(entries_); }

    void ExpectVerify(const std::string &text, int wantNonStrict, int wantStrict,
                      const std::string &what)
    {
        ASSERT_TRUE(WriteFile("/tmp/patch/checksum.qiro", text));
        EXPECT_EQ(wantNonStrict, QIROChecksumFileVerify(kDir, 0)) << what << "\n" << text;
        EXPECT_EQ(wantStrict, QIROChecksumFileVerify(kDir, 1)) << what << "\n" << text;
    }

    std::vector<ChecksumEntry> entries_;
};

TEST_F(ChecksumVerify, LineRulesAndTrailerInBothModes)
{
    const int kMismatch = QKIT_ERR_CHECKSUM_MISMATCH;
    const std::string lines = Lines();
    const ChecksumEntry &v = entries_[0];
    std::string noLastFeed = lines.substr(0, lines.size() - 1);
    std::string trailerOfPos = "#Qirocksum " + std::to_string(v.pos + entries_[1].pos + entries_[2].pos);
    struct Case {
        const char *what;
        std::string text;
        int nonStrict;
        int strict;
    } cases[] = {
        {"data lines only", lines, 0, kMismatch},
        {"with trailer", lines + Trailer(), 0, 0},
        {"nothing read after the trailer", lines + Trailer() + "\n\ngarbage\n", 0, 0},
        {"trailer with blanks", lines + "# \t Qirocksum\t " + Trailer().substr(11), 0, 0},
        {"trailer, then anything after the third number",
         lines + Trailer().substr(0, Trailer().size() - 1) + " 99 x\n", 0, 0},
        {"trailer totals in the wrong order", lines + trailerOfPos + Trailer().substr(10), kMismatch,
         kMismatch},
        {"trailer word differs", lines + "#QiroCksum" + Trailer().substr(10), kMismatch, kMismatch},
        {"trailer word longer", lines + "#Qirocksums" + Trailer().substr(10), kMismatch, kMismatch},
        {"trailer missing a number", lines + "#Qirocksum 1 2\n", kMismatch, kMismatch},
        {"trailer only", "#Qirocksum 0 0 0\n", kMismatch, kMismatch},
        {"trailer before the data", Trailer() + lines, kMismatch, kMismatch},
        {"empty file", "", kMismatch, kMismatch},
        {"empty line between data lines", ChecksumLine(v) + "\n" + ChecksumLine(entries_[2]),
         kMismatch, kMismatch},
        {"blank line", ChecksumLine(v) + " \t\n", kMismatch, kMismatch},
        {"several blanks and leading blanks",
         " \t" + v.crc + "\t \t" + v.size + "  " + v.name + "\t" + std::to_string(v.pos) + " \t " +
             std::to_string(v.sum) + "\t extra words\n",
         0, kMismatch},
        {"four fields", v.crc + " " + v.size + " " + v.name + " " + std::to_string(v.pos) + "\n",
         kMismatch, kMismatch},
        {"four fields and blanks",
         v.crc + " " + v.size + " " + v.name + " " + std::to_string(v.pos) + " \t\n", kMismatch,
         kMismatch},
        {"last line without line feed", noLastFeed, 0, kMismatch},
        {"no line feed after the trailer", lines + Trailer().substr(0, Trailer().size() - 1), 0, 0},
        {"carriage returns end the last field", v.crc + " " + v.size + " " + v.name + " " +
                                                    std::to_string(v.pos) + " " +
                                                    std::to_string(v.sum) + "\r\n",
         0, kMismatch},
        {"carriage return inside the crc", v.crc + "\r " + v.size + " " + v.name + " " +
                                               std::to_string(v.pos) + " " + std::to_string(v.sum) + "\n",
         kMismatch, kMismatch},
        {"NUL after the crc", v.crc + std::string(1, '\0') + " " + v.size + " " + v.name + " " +
                                  std::to_string(v.pos) + " " + std::to_string(v.sum) + "\n",
         kMismatch, kMismatch},
    };
    for (const Case &c : cases)
        ExpectVerify(c.text, c.nonStrict, c.strict, c.what);

    EXPECT_EQ(QKIT_ERR_BAD_DIR, QIROPatchChecksumVerify(nullptr));
    EXPECT_EQ(QKIT_ERR_BAD_DIR, QIROPatchChecksumVerify(""));
    ASSERT_TRUE(WriteFile("/tmp/patch/checksum.qiro", lines));
    EXPECT_EQ(0, QIROPatchChecksumVerify(kDir));
    // The helper for later fixtures writes the same kind of file.
    ASSERT_TRUE(ChecksumFileWrite(kDir, true));
    EXPECT_EQ(0, QIROChecksumFileVerify(kDir, 1));
}

TEST_F(ChecksumVerify, ValuesThatDiffer)
{
    const int kMismatch = QKIT_ERR_CHECKSUM_MISMATCH;
    const ChecksumEntry good = entries_[2]; // zImage, 3000 bytes
    struct Case {
        const char *what;
        std::function<void(ChecksumEntry *)> change;
        int want;
    } cases[] = {
        {"crc", [](ChecksumEntry *e) { e->crc = std::to_string(std::stoul(e->crc) ^ 1); }, kMismatch},
        {"size text", [](ChecksumEntry *e) { e->size = "0" + e->size; }, kMismatch},
        {"size", [](ChecksumEntry *e) { e->size = "2999"; }, kMismatch},
        {"sum", [](ChecksumEntry *e) { e->sum++; }, kMismatch},
        {"pos of another sample", [](ChecksumEntry *e) { e->pos++; }, kMismatch},
        {"pos before the end", [](ChecksumEntry *e) { e->pos = 2999; }, QKIT_ERR_BAD_SAMPLE_POS},
        {"pos far beyond the end", [](ChecksumEntry *e) { e->pos = 90000; }, QKIT_ERR_READ_FAILED},
        {"name of a missing file", [](ChecksumEntry *e) { e->name = "zimage"; }, QKIT_ERR_STAT_FAILED},
        {"name of a directory", [](ChecksumEntry *e) { e->name = "texts"; }, QKIT_ERR_SYSTEM},
    };
    for (const Case &c : cases) {
        ChecksumEntry e = good;
        c.change(&e);
        ExpectVerify(ChecksumLine(e), c.want, c.want, c.what);
    }
}

TEST_F(ChecksumVerify, FilesChangedSinceTheLineWasWritten)
{
    const std::string line = ChecksumLine(entries_[2]); // zImage, sample in the middle
    std::string image = Ramp(3000);
    struct Case {
        const char *what;
        std::string content;
        int want;
    } cases[] = {
        {"unchanged", image, 0},
        {"one byte away from the sample", image.substr(0, 10) + "x" + image.substr(11),
         QKIT_ERR_CHECKSUM_MISMATCH},
        {"grew by more than the sample offset", image + image, QKIT_ERR_BAD_SAMPLE_POS},
        {"grew a little", image + "xy", QKIT_ERR_CHECKSUM_MISMATCH},
        {"shrank below the sample", image.substr(0, 1000), QKIT_ERR_READ_FAILED},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteFile("/tmp/patch/zImage", c.content));
        ExpectVerify(line, c.want, c.want == 0 ? QKIT_ERR_CHECKSUM_MISMATCH : c.want, c.what);
    }
}

TEST_F(ChecksumVerify, FilesWithoutContentAndLinksAreNotRead)
{
    // Opening a FIFO without a writer would block: the alarm ends a test
    // that does.
    alarm(60);
    struct stat boot;
    ASSERT_EQ(0, stat("/dev/qiroboot1", &boot));
    ASSERT_EQ(0, mkfifo("/tmp/patch/fifo", 0644));
    ASSERT_EQ(0, mknod("/tmp/patch/null", S_IFCHR | 0644, makedev(1, 3)));
    ASSERT_EQ(0, mknod("/tmp/patch/boot", S_IFBLK | 0644, boot.st_rdev));
    ASSERT_EQ(0, symlink("/no/such/target", "/tmp/patch/link")); // 15 bytes
    ASSERT_TRUE(WriteFile("/tmp/patch/empty", ""));
    std::vector<ChecksumEntry> special;
    for (const char *name : {"boot", "empty", "fifo", "link", "null"}) {
        ChecksumEntry entry;
        ASSERT_TRUE(ChecksumEntryMake(kDir, name, &entry, 3)) << name;
        special.push_back(entry);
    }
    std::string text = "0 0 fifo 51 1824\n"
                       "0 0 null 130 1814\n"
                       "0 0 boot 117 2552\n"
                       "0 15 link 18 3\n"
                       "4294967295 0 empty 0 2767\n";
    std::string helper;
    for (const ChecksumEntry &entry : special)
        helper += ChecksumLine(entry);
    ExpectVerify(text + ChecksumTrailer(special), 0, 0, "fixed samples");
    ExpectVerify(helper + ChecksumTrailer(special), 0, 0, "fixed samples by the helper");

    const int kMismatch = QKIT_ERR_CHECKSUM_MISMATCH;
    struct Case {
        const char *line;
        int want;
    } cases[] = {
        {"0 0 fifo -99999999999999 1824\n", 0}, // any pos: the sample is fixed
        {"0 0 fifo 51 1825\n", kMismatch},
        {"1 0 fifo 51 1824\n", kMismatch},
        {"0 0 null 130 2552\n", kMismatch},
        {"0 16 link 18 3\n", kMismatch},
        {"0 15 link 18 2\n", kMismatch},
        {"0 15 link 14 0\n", QKIT_ERR_BAD_SAMPLE_POS},
    };
    for (const Case &c : cases)
        ExpectVerify(c.line, c.want, c.want == 0 ? kMismatch : c.want, c.line);
    alarm(0);
}

TEST_F(ChecksumVerify, CraftedLinesAreRefused)
{
    const int kMismatch = QKIT_ERR_CHECKSUM_MISMATCH;
    const ChecksumEntry &z = entries_[2]; // zImage
    const std::string sz = std::to_string(z.pos);
    // A file whose name is a prefix of a listed name that does not fit the
    // path buffer: cutting the path would verify this file instead.
    const std::string shortName(256 - sizeof("/tmp/patch/"), 'a');
    ASSERT_TRUE(WriteFile(std::string(kDir) + "/" + shortName, "abcdef"));
    ChecksumEntry cut;
    ASSERT_TRUE(ChecksumEntryMake(kDir, shortName, &cut));
    ExpectVerify(ChecksumLine(cut), 0, kMismatch, "the name that fits");
    cut.name += "bcdef";

    std::string fifoLine = "0 0 fifo 999999999999999 1824\n";
    ASSERT_EQ(0, mkfifo("/tmp/patch/fifo", 0644));
    struct Case {
        const char *what;
        std::string text;
        int want;
    } cases[] = {
        {"name does not fit the path", ChecksumLine(cut), kMismatch},
        {"long name split into fields", z.crc + " " + z.size + " " + std::string(300, 'n') + " 1 1\n",
         kMismatch},
        {"crc of 40 digits", std::string(40, '9') + " " + z.size + " zImage " + sz + " 1\n",
         QKIT_ERR_STAT_FAILED},
        {"sum of 20 digits", z.crc + " " + z.size + " zImage " + sz + " " + std::string(20, '9') + "\n",
         kMismatch},
        {"pos of 15 digits", z.crc + " " + z.size + " zImage 999999999999999 1\n",
         QKIT_ERR_READ_FAILED},
        {"negative pos and sum", z.crc + " " + z.size + " zImage -999999999999999 -1\n", kMismatch},
        {"line longer than the read", ChecksumLine(z).substr(0, ChecksumLine(z).size() - 1) +
                                          std::string(600, ' ') + "\n",
         kMismatch},
        // Totals that no longer fit in 64 bits cannot match anything.
        {"totals beyond 64 bits", Repeat(fifoLine, 9300), kMismatch},
    };
    for (const Case &c : cases)
        ExpectVerify(c.text, c.want, c.want == 0 ? kMismatch : c.want, c.what);
    ExpectVerify(Repeat(fifoLine, 9000), 0, kMismatch, "totals just within 64 bits");
}

TEST_F(ChecksumVerify, FailuresOfTheDirectoryAndTheTools)
{
    const std::string lines = Lines();
    EXPECT_EQ(QKIT_ERR_OPEN_FAILED, QIROChecksumFileVerify(kDir, 0)); // no checksum file yet
    EXPECT_EQ(QKIT_ERR_OPEN_FAILED, QIROChecksumFileVerify(nullptr, 0));
    // A directory whose checksum path does not fit is refused, not cut.
    const std::string deep = std::string(kDir) + "/" + std::string(240, 'd');
    ASSERT_TRUE(MakeDirs(deep));
    // The cut path would open this file.
    ASSERT_TRUE(WriteFile(deep + "/che", lines));
    EXPECT_EQ(QKIT_ERR_OPEN_FAILED, QIROChecksumFileVerify(deep.c_str(), 0));

    // The temporary file is a link someone planted: refused, not followed.
    ASSERT_TRUE(WriteFile("/tmp/victim", "precious"));
    ASSERT_EQ(0, symlink("/tmp/victim", "/tmp/cksum.tmp"));
    ExpectVerify(lines, QKIT_ERR_SYSTEM, QKIT_ERR_SYSTEM, "temporary file is a link");
    EXPECT_EQ("precious", ReadFile("/tmp/victim"));
    ASSERT_EQ(0, unlink("/tmp/cksum.tmp"));
    ASSERT_TRUE(MakeDirs("/tmp/cksum.tmp"));
    ExpectVerify(lines, QKIT_ERR_SYSTEM, QKIT_ERR_SYSTEM, "temporary file is a directory");
    RemoveTree("/tmp/cksum.tmp");

    struct Case {
        const char *what;
        const char *cksum; // script at /usr/bin/cksum, nullptr for none
        int want;
    } cases[] = {
        {"cksum missing", nullptr, QKIT_ERR_SYSTEM},
        {"cksum fails", "#!/bin/sh\necho 1 2 \"$3\"\nexit 1\n", QKIT_ERR_SYSTEM},
        {"cksum prints nothing", "#!/bin/sh\nexit 0\n", QKIT_ERR_CHECKSUM_MISMATCH},
    };
    for (const Case &c : cases) {
        unlink("/usr/bin/cksum");
        if (c.cksum != nullptr) {
            ASSERT_TRUE(InstallTool("/usr/bin/cksum", c.cksum));
        }
        ExpectVerify(lines, c.want, c.want, c.what);
    }
}

TEST_F(ChecksumVerify, TemporaryFileCannotBeWritten)
{
    ASSERT_EQ(0, mkfifo("/tmp/patch/fifo", 0644));
    ASSERT_TRUE(WriteFile("/tmp/patch/checksum.qiro", "0 0 fifo 51 1824\n"));
    ASSERT_EQ(0, QIROChecksumFileVerify(kDir, 0));
    // Move the patch out of /tmp, then fill a small /tmp to the last block.
    ASSERT_EQ(0, RunExitCode({"/bin/cp", "-a", kDir, "/volume1/patch"}));
    ASSERT_TRUE(MountFs("tmpfs", "/tmp", "tmpfs", 0, "size=64k"));
    int fd = open("/tmp/filler", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_LE(0, fd);
    char block[4096] = {};
    while (write(fd, block, sizeof(block)) > 0) {
    }
    while (write(fd, block, 1) > 0) {
    }
    close(fd);

    EXPECT_EQ(QKIT_ERR_SYSTEM, QIROChecksumFileVerify("/volume1/patch", 0)); // fixed line
    std::string lines = Lines();
    ASSERT_TRUE(WriteFile("/volume1/patch/checksum.qiro", lines));
    EXPECT_EQ(QKIT_ERR_WRITE_FAILED, QIROChecksumFileVerify("/volume1/patch", 0)); // cksum's line
    EXPECT_TRUE(Unmount("/tmp"));
}

} // namespace
