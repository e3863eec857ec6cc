#include "updater.h"

#include "device_model.h"
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

using qirotest::FileExists;
using qirotest::MakeDirs;
using qirotest::ReadFile;
using qirotest::WriteFile;
using testing::MatchesRegex;

namespace {

const char *const kProgress = "/tmp/update.progress";

// A second process that holds a flock on a file until released, so that
// the writer meets a real lock of another open file description.
class LockHolder {
public:
    bool Start(const char *path, int op)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = open(path, O_RDWR);
            char ok = (fd >= 0 && flock(fd, op | LOCK_NB) == 0) ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            char c;
            (void)!read(release[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char ok = '0';
        bool got = read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
        return got;
    }
    void Release()
    {
        if (pid_ <= 0)
            return;
        close(release_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~LockHolder() { Release(); }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

double MonotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(ProgressSet, WritesTheLineBytesExactly)
{
    struct Case {
        char stage;
        int percent;
        const char *line;
    } cases[] = {
        {'A', 10, "A:10:      "},
        {'P', 150, "P:100:      "},          // clamped to 100
        {'A', -21, "A:-21:      "},          // negated error code
        {'C', 0, "C:0:      "},
        {'R', 100, "R:100:      "},
        {'P', INT_MIN, "P:-2147483648:      "}, // no lower bound
    };
    for (const Case &c : cases) {
        unlink(kProgress);
        EXPECT_EQ(0, UPDTProgressSet(c.stage, c.percent)) << c.line;
        EXPECT_EQ(c.line, ReadFile(kProgress));
    }
}

TEST(ProgressSet, CreatesTheFileWithUmaskedMode)
{
    mode_t old = umask(027);
    int ret = UPDTProgressSet('A', 10);
    umask(old);
    ASSERT_EQ(0, ret);
    struct stat st;
    ASSERT_EQ(0, stat(kProgress, &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST(ProgressSet, OverwritesTheStartWithoutTruncating)
{
    struct Case {
        const char *before;
        char stage;
        int percent;
        const char *after;
    } cases[] = {
        // The two last blanks of the longer line stay: still blanks.
        {"C:-26:      ", 'P', 0, "P:0:        "},
        {"0123456789abcdefghij", 'R', 0, "R:0:      abcdefghij"},
        {"", 'S', 0, "S:0:      "},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(WriteFile(kProgress, c.before));
        EXPECT_EQ(0, UPDTProgressSet(c.stage, c.percent));
        EXPECT_EQ(c.after, ReadFile(kProgress));
    }
}

TEST(LockedFileWrite, GivesUpWhileAnotherProcessHoldsTheLock)
{
    const int ops[] = {LOCK_EX, LOCK_SH};
    for (int op : ops) {
        SCOPED_TRACE(op == LOCK_EX ? "exclusive holder" : "shared holder");
        ASSERT_TRUE(WriteFile(kProgress, "C:42:      "));
        LockHolder holder;
        ASSERT_TRUE(holder.Start(kProgress, op));

        EXPECT_EQ(-2, UPDTLockedFileWrite(kProgress, "X:1:      ", 0));

        // 21 attempts with 20 pauses of 337 us between them.
        double t0 = MonotonicSeconds();
        EXPECT_EQ(-2, UPDTProgressSet('P', 10));
        EXPECT_GE(MonotonicSeconds() - t0, 20 * 337e-6);
        EXPECT_EQ("C:42:      ", ReadFile(kProgress));

        holder.Release();
        EXPECT_EQ(0, UPDTProgressSet('P', 10));
        EXPECT_EQ("P:10:      ", ReadFile(kProgress));
    }
}

TEST(LockedFileWrite, ReportsOpenAndWriteFailures)
{
    ASSERT_TRUE(MakeDirs("/tmp/adir"));
    EXPECT_EQ(-1, UPDTLockedFileWrite("/tmp/adir", "x", 1));
    EXPECT_EQ(-1, UPDTLockedFileWrite("/tmp/missing/dir/file", "x", 1));
    EXPECT_EQ(-1, UPDTLockedFileWrite(nullptr, "x", 1));
    EXPECT_EQ(-1, UPDTLockedFileWrite(kProgress, nullptr, 1));
    EXPECT_FALSE(FileExists(kProgress));
    // A regular file that takes the lock but has no room for the data.
    {
        qirotest::DeviceModel model;
        ASSERT_TRUE(model.Ok());
        ASSERT_TRUE(model.AddFile("/tmp/full", 0));
        EXPECT_EQ(-3, UPDTLockedFileWrite("/tmp/full", "x", 1));
    }
    EXPECT_FALSE(FileExists("/tmp/full"));
}

TEST(MessageSet, WritesOneQuotedLineOverTheStart)
{
    const char *path = "/tmp/update.message";
    ASSERT_TRUE(WriteFile(path, "older=\"a much longer line that stays behind\"\nkeep=1\n"));
    EXPECT_EQ(0, UPDTMessageSet("k", "say \"hi\" <b>"));
    EXPECT_EQ("k=\"say \"hi\" <b>\"nger line that stays behind\"\nkeep=1\n", ReadFile(path));

    unlink(path);
    std::string value(2000, 'v');
    EXPECT_EQ(0, UPDTMessageSet("extramsg", value.c_str()));
    std::string line = "extramsg=\"" + value + "\"";
    EXPECT_EQ(line.substr(0, 1023), ReadFile(path));

    EXPECT_EQ(-1, UPDTMessageSet(nullptr, "v"));
    EXPECT_EQ(-1, UPDTMessageSet("k", nullptr));
}

TEST(LogAppend, AppendsTimeStampedLines)
{
    const char *path = "/var/log/qiroupdate.log";
    ASSERT_TRUE(WriteFile(path, "earlier line\n"));
    UPDTLogAppend("Start of the update...");
    UPDTLogAppend("");
    UPDTLogAppend(nullptr);
    const char *stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
    EXPECT_THAT(ReadFile(path), MatchesRegex(std::string("earlier line\n") + stamp +
                                             "\tStart of the update\\.\\.\\.\n" + stamp + "\t\n"));
}

TEST(LogAppend, CreatesTheLogAndIgnoresNull)
{
    const char *path = "/var/log/qiroupdate.log";
    UPDTLogAppend(nullptr);
    EXPECT_FALSE(FileExists(path));
    UPDTLogAppend("Congratulations!! The update has been completed!!");
    EXPECT_THAT(ReadFile(path), MatchesRegex("[0-9/]{10} [0-9:]{8}\tCongratulations!! The update has "
                                             "been completed!!\n"));
}

} // namespace
