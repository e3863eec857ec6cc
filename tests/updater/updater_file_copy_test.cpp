// Chunked copy of an image onto an existing file or device, the comparison
// that proves it, and the progress both report.
#include "updater.h"

#include "device_model.h"
#include "log_capture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <syslog.h>

using namespace qirotest;

namespace {

const int kErr = LOG_USER | LOG_ERR;

std::string Pattern(size_t cb, char seed)
{
    std::string s(cb, '\0');
    for (size_t i = 0; i < cb; i++)
        s[i] = (char)(seed + i * 7 % 251);
    return s;
}

TEST(FileCopy, CopyThenVerifyReportsProgressOverBoth)
{
    const size_t L = 10000;
    const std::string image = Pattern(L, 'a');
    ASSERT_TRUE(WriteFile("/tmp/image.bin", image));
    ASSERT_TRUE(WriteFile("/tmp/target.bin", std::string(L + 3000, 'z')));
    gCopyDoneBytes = 0;
    gCopyTotalBytes = 2 * L;

    ASSERT_EQ(0, UPDTCopyFile("/tmp/image.bin", "/tmp/target.bin", L, 4096));
    EXPECT_EQ(L, gCopyDoneBytes);
    EXPECT_EQ("P:80:      ", ReadFile("/tmp/update.progress"));
    // Not truncated: what lies past the image keeps its old bytes.
    EXPECT_EQ(image + std::string(3000, 'z'), ReadFile("/tmp/target.bin"));

    ASSERT_EQ(0, UPDTVerifyFile("/tmp/image.bin", "/tmp/target.bin", L, 4096));
    EXPECT_EQ(2 * L, gCopyDoneBytes);
    EXPECT_EQ("P:100:      ", ReadFile("/tmp/update.progress"));
}

TEST(FileCopy, ImageGoesOntoADevice)
{
    DeviceModel model;
    ASSERT_TRUE(model.AddNode("/dev/mtd4", 64 * 1024));
    const std::string image = Pattern(40000, 'k');
    ASSERT_TRUE(WriteFile("/tmp/image.bin", image));
    gCopyTotalBytes = 0;  // nothing to measure progress against

    ASSERT_EQ(0, UPDTCopyFile("/tmp/image.bin", "/dev/mtd4", image.size(), 16384));
    EXPECT_EQ(image, model.Data("/dev/mtd4").substr(0, image.size()));
    EXPECT_FALSE(FileExists("/tmp/update.progress"));
    // The device is longer than the image: only the image's bytes count.
    EXPECT_EQ(0, UPDTVerifyFile("/tmp/image.bin", "/dev/mtd4", image.size(), 16384));
}

TEST(FileCopy, LengthOtherThanExpectedIsOnlyLogged)
{
    ASSERT_TRUE(WriteFile("/tmp/image.bin", Pattern(5000, 'c')));
    ASSERT_TRUE(WriteFile("/tmp/target.bin", ""));
    gCopyTotalBytes = 5000;
    for (uint64_t expected : {4000, 6000}) {
        LogCapture log;
        gCopyDoneBytes = 0;
        EXPECT_EQ(0, UPDTCopyFile("/tmp/image.bin", "/tmp/target.bin", expected, 1024));
        EXPECT_EQ(5000u, gCopyDoneBytes);
        EXPECT_EQ(Pattern(5000, 'c'), ReadFile("/tmp/target.bin"));
        EXPECT_EQ(0, UPDTVerifyFile("/tmp/image.bin", "/tmp/target.bin", expected, 1024));
        std::string msg = "(UPDTCopyFile) read file [/tmp/image.bin] only 5000 bytes, " +
                          std::to_string(expected) + " bytes needed: (";
        EXPECT_TRUE(log.Contains(msg, kErr)) << log.Dump();
        EXPECT_TRUE(log.Contains("(UPDTVerifyFile) read file [/tmp/image.bin] only 5000 bytes", kErr));
        EXPECT_TRUE(log.Contains("updater_file_copy.cpp:"));
    }
}

TEST(FileCopy, FailuresStopWithTheirMessage)
{
    ASSERT_TRUE(WriteFile("/tmp/image.bin", Pattern(3000, 'd')));
    ASSERT_TRUE(WriteFile("/tmp/target.bin", "old"));
    ASSERT_TRUE(MakeDirs("/tmp/adir"));
    gCopyTotalBytes = 3000;
    struct Case {
        const char *src;
        const char *dst;
        uint64_t expected;
        uint64_t chunk;
        const char *message;  // nullptr: nothing is logged
    } cases[] = {
        {"/tmp/image.bin", "/tmp/none.bin", 3000, 1024,
         "open [/tmp/none.bin] error: (2) No such file or directory."},
        {"/tmp/none.bin", "/tmp/target.bin", 3000, 1024,
         "open [/tmp/none.bin] error: (2) No such file or directory."},
        {"/tmp/adir", "/tmp/target.bin", 3000, 1024, "read file [/tmp/adir] error: (21) Is a directory."},
        {"/tmp/image.bin", "/dev/full", 3000, 1024, "write file [/dev/full] error: (28) No space left on device."},
        {nullptr, "/tmp/target.bin", 3000, 1024, nullptr},
        {"/tmp/image.bin", nullptr, 3000, 1024, nullptr},
        {"/tmp/image.bin", "/tmp/target.bin", 0, 1024, nullptr},
        {"/tmp/image.bin", "/tmp/target.bin", 3000, 0, nullptr},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(-1, UPDTCopyFile(c.src, c.dst, c.expected, c.chunk)) << (c.src ? c.src : "null");
        if (c.message != nullptr)
            EXPECT_TRUE(log.Contains(std::string("(UPDTCopyFile) ") + c.message, kErr)) << log.Dump();
        else
            EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    }
    EXPECT_FALSE(FileExists("/tmp/none.bin"));
    EXPECT_EQ("old", ReadFile("/tmp/target.bin"));
}

TEST(FileCopy, VerifyFindsTheFirstDifferingChunk)
{
    const size_t kChunk = 1000;
    const std::string a = Pattern(5 * kChunk, 'e');
    std::string differs = a;
    differs[2 * kChunk + 17] ^= 1;  // third chunk
    ASSERT_TRUE(WriteFile("/tmp/a.bin", a));
    ASSERT_TRUE(WriteFile("/tmp/same.bin", a));
    ASSERT_TRUE(WriteFile("/tmp/differs.bin", differs));
    ASSERT_TRUE(WriteFile("/tmp/short.bin", a.substr(0, 4 * kChunk + 10)));
    ASSERT_TRUE(WriteFile("/tmp/long.bin", a + "tail"));
    gCopyTotalBytes = a.size();
    struct Case {
        const char *b;
        int result;
        const char *message;
    } cases[] = {
        {"/tmp/same.bin", 0, nullptr},
        {"/tmp/long.bin", 0, nullptr},
        {"/tmp/differs.bin", -1, "compare file [/tmp/a.bin] vs [/tmp/differs.bin] error at offset 0x2000"},
        {"/tmp/short.bin", -1, "read file [/tmp/short.bin] error: ("},
        {"/tmp/none.bin", -1, "open [/tmp/none.bin] error: (2) No such file or directory."},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(c.result, UPDTVerifyFile("/tmp/a.bin", c.b, a.size(), kChunk)) << c.b;
        if (c.message != nullptr)
            EXPECT_TRUE(log.Contains(std::string("(UPDTVerifyFile) ") + c.message, kErr)) << log.Dump();
        else
            EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    }
    EXPECT_EQ(-1, UPDTVerifyFile("/tmp/a.bin", "/tmp/same.bin", 0, kChunk));
    EXPECT_EQ(-1, UPDTVerifyFile("/tmp/a.bin", "/tmp/same.bin", a.size(), 0));
}

} // namespace
