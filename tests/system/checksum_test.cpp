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

} // namespace
