#include "qkit.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

using qirotest::ReadFile;
using qirotest::WriteFile;

namespace {

// The record is process-wide and never cleared, so the "before any failure"
// case can only be seen in a fresh process: run it as a death-test child.
TEST(ErrorRecord, StartsEmptyInAFreshProcess)
{
    EXPECT_EXIT(
        {
            bool fresh = QKITErrGet() == 0 && QKITErrLineGet() == 0 && QKITErrFileGet() == nullptr;
            _exit(fresh ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ErrorRecord, KeepsLastFailureAcrossSuccesses)
{
    ASSERT_EQ(-1, QKITErrorLogSet(nullptr, "x"));
    int line = QKITErrLineGet();
    EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
    EXPECT_STREQ("error_log_set.cpp", QKITErrFileGet());
    EXPECT_GT(line, 0);

    ASSERT_EQ(0, QKITErrorLogSet("/tmp/ok.log", "fine"));
    EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
    EXPECT_STREQ("error_log_set.cpp", QKITErrFileGet());
    EXPECT_EQ(line, QKITErrLineGet());
}

TEST(ErrorRecord, SecondFailureOverwritesFirst)
{
    QKITErrSet(QKIT_ERR_FORK_FAILED, "first.cpp", 7);
    QKITErrSet(QKIT_ERR_SYSTEM, "second.cpp", 9);
    EXPECT_EQ(QKIT_ERR_SYSTEM, QKITErrGet());
    EXPECT_STREQ("second.cpp", QKITErrFileGet());
    EXPECT_EQ(9, QKITErrLineGet());
}

// Callers print the code as "[0x%04X ...]" and compare it with the numbers
// of the shared table: each code keeps its value.
TEST(ErrorRecord, CodesHaveTheirValuesAndPrintAsFourHexDigits)
{
    const struct {
        int code;
        const char *printed;
    } codes[] = {
        {QKIT_ERR_BUF_TOO_SMALL, "0x0100"},     {QKIT_ERR_OUT_OF_MEMORY, "0x0200"},
        {QKIT_ERR_FILE_NOT_EXIST, "0x0700"},    {QKIT_ERR_FILE_EXISTS, "0x0800"},
        {QKIT_ERR_OPEN_FAILED, "0x0900"},       {QKIT_ERR_READ_FAILED, "0x0A00"},
        {QKIT_ERR_WRITE_FAILED, "0x0B00"},      {QKIT_ERR_BAD_PARAMETERS, "0x0D00"},
        {QKIT_ERR_KEY_NOT_FOUND, "0x2000"},     {QKIT_ERR_SEEK_FAILED, "0x2600"},
        {QKIT_ERR_STAT_FAILED, "0x2700"},       {QKIT_ERR_RENAME_FAILED, "0x2800"},
        {QKIT_ERR_CHILD_FAILED, "0x2A00"},      {QKIT_ERR_BAD_DIR, "0x3100"},
        {QKIT_ERR_BAD_SAMPLE_POS, "0x3200"},    {QKIT_ERR_CHECKSUM_MISMATCH, "0x3800"},
        {QKIT_ERR_MKDIR_FAILED, "0x3C00"},      {QKIT_ERR_JSON_FORMAT, "0x4000"},
        {QKIT_ERR_UNICODE, "0x8000"},           {QKIT_ERR_SYSTEM, "0x8100"},
        {QKIT_ERR_FORK_FAILED, "0x9700"},       {QKIT_ERR_NOT_DIR, "0xA100"},
        {QKIT_ERR_OUTPUT_TOO_LONG, "0xBF00"},   {QKIT_ERR_PCLOSE_FAILED, "0xE300"},
    };
    for (const auto &c : codes) {
        EXPECT_EQ(0, c.code & 0xFF) << c.printed;
        EXPECT_GT(c.code, 0);
        EXPECT_LT(c.code, 0x10000);
        char buf[16];
        snprintf(buf, sizeof(buf), "0x%04X", c.code);
        EXPECT_STREQ(c.printed, buf);
    }
}

TEST(ErrorLogSet, AppendsLines)
{
    const char *path = "/var/log/test-append.log";
    ASSERT_EQ(0, QKITErrorLogSet(path, "first"));
    EXPECT_EQ("first\n", ReadFile(path));
    ASSERT_EQ(0, QKITErrorLogSet(path, "second line"));
    ASSERT_EQ(0, QKITErrorLogSet(path, ""));
    EXPECT_EQ("first\nsecond line\n\n", ReadFile(path));
}

TEST(ErrorLogSet, KeepsExistingContent)
{
    const char *path = "/tmp/existing.log";
    ASSERT_TRUE(WriteFile(path, "old without newline"));
    ASSERT_EQ(0, QKITErrorLogSet(path, "%s %d not a format"));
    EXPECT_EQ("old without newline%s %d not a format\n", ReadFile(path));
}

TEST(ErrorLogSet, BadArgumentsAndUnopenablePaths)
{
    struct Case {
        const char *path;
        const char *msg;
        int code;
    } cases[] = {
        {nullptr, "m", QKIT_ERR_BAD_PARAMETERS},
        {"/tmp/x.log", nullptr, QKIT_ERR_BAD_PARAMETERS},
        {"/tmp", "m", QKIT_ERR_OPEN_FAILED},                 // a directory
        {"/tmp/no/such/dir/x.log", "m", QKIT_ERR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QKITErrorLogSet(c.path, c.msg)) << (c.path ? c.path : "(null)");
        EXPECT_EQ(c.code, QKITErrGet()) << (c.path ? c.path : "(null)");
        EXPECT_STREQ("error_log_set.cpp", QKITErrFileGet());
    }
    struct stat st;
    EXPECT_NE(0, stat("/tmp/x.log", &st));
}

TEST(ErrorLogSet, WriteFailureIsReported)
{
    // /dev/full accepts the open but fails every write that reaches it: a
    // long line while it is written, a short one when it is flushed.
    for (const std::string &msg : {std::string(8192, 'x'), std::string("short")}) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QKITErrorLogSet("/dev/full", msg.c_str())) << msg.size();
        EXPECT_EQ(QKIT_ERR_WRITE_FAILED, QKITErrGet()) << msg.size();
    }
}

} // namespace
