#include "vquelm_updater.h"

#include "log_capture.h"
#include "sandbox.h"
#include "vquelm_standins.h"

#include <gtest/gtest.h>

#include <syslog.h>
#include <unistd.h>

#include <string>

using qirotest::InstallTool;
using qirotest::InstallVquelmQueryTool;
using qirotest::LogCapture;
using qirotest::ReadFile;
using qirotest::VquelmHostReply;
using qirotest::VquelmPackageReply;
using qirotest::WriteFile;

namespace {

// What the updater logs: default facility, LOG_ERR.
const int kErr = LOG_USER | LOG_ERR;

const char *const kToolCalls = qirotest::VquelmToolCalls();

bool SetGuestBuild(const std::string &build)
{
    return WriteFile("/etc.defaults/VERSION", "majorversion=\"6\"\nbuildnumber=\"" + build + "\"\n");
}

// The preparation tool: records its arguments, then ends as told (a shell
// command such as "exit 5" or "kill -9 $$").
bool InstallPrepareTool(const std::string &end)
{
    return InstallTool(UPDT_VQUELM_PREPARE,
                       "#!/bin/sh\necho \"$@\" > /tmp/prepare.args\n" + end + "\n");
}

const std::string kHostOk = VquelmHostReply("7300", "0");

// Starts each test without earlier tool calls recorded.
class VirtualEdition : public testing::Test {
protected:
    void SetUp() override
    {
        unlink("/tmp/prepare.args");
        unlink(kToolCalls);
    }
};

TEST_F(VirtualEdition, OlderGuestsAskThePreparationTool)
{
    struct Case {
        const char *end;
        int result;
        const char *log;
    } cases[] = {
        {"exit 0", 0, nullptr},
        {"exit 5", 2, "VQUELM upgrade prepare failed[5]"},
        {"kill -9 $$", 1, "Host version not compatible"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(SetGuestBuild("7279"));
        ASSERT_TRUE(InstallPrepareTool(c.end));
        ASSERT_TRUE(InstallVquelmQueryTool(kHostOk, VquelmPackageReply("1.1.0-7203")));
        unlink("/tmp/prepare.args");
        LogCapture log;
        EXPECT_EQ(c.result, UPDTVirtualEditionCheck()) << c.end;
        EXPECT_EQ("7267 0\n", ReadFile("/tmp/prepare.args"));
        EXPECT_EQ("", ReadFile(kToolCalls)) << "the query tool is for newer guests";
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log, kErr)) << log.Dump();
        }
        EXPECT_TRUE(log.Contains("VQUELM upgrade prepare result[" + std::to_string(c.result) + "]"));
    }
}

TEST_F(VirtualEdition, APreparationToolThatCannotRunFails)
{
    ASSERT_TRUE(SetGuestBuild("5000"));
    unlink(UPDT_VQUELM_PREPARE);
    LogCapture log;
    EXPECT_EQ(2, UPDTVirtualEditionCheck());
    EXPECT_TRUE(log.Contains("VQUELM upgrade prepare failed[255]", kErr)) << log.Dump();
}

TEST_F(VirtualEdition, AGuestWithoutAValidBuildIsRefused)
{
    struct Case {
        const char *version;  // nullptr: no "/etc.defaults/VERSION"
        const char *log;
    } cases[] = {
        {nullptr, "Failed to get buildnumber"},
        {"majorversion=6\n", "Failed to get buildnumber"},
        {"buildnumber=0\n", "Invalid buildnum 0"},
        {"buildnumber=-7300\n", "Invalid buildnum -7300"},
        {"buildnumber=next\n", "Invalid buildnum next"},
    };
    ASSERT_TRUE(InstallPrepareTool("exit 0"));
    ASSERT_TRUE(InstallVquelmQueryTool(kHostOk, VquelmPackageReply("1.1.0-7203")));
    for (const Case &c : cases) {
        unlink("/etc.defaults/VERSION");
        ASSERT_TRUE(!c.version || WriteFile("/etc.defaults/VERSION", c.version));
        LogCapture log;
        EXPECT_EQ(-1, UPDTVirtualEditionCheck()) << c.log;
        EXPECT_TRUE(log.Contains(c.log, kErr)) << log.Dump();
        EXPECT_TRUE(log.Contains("Failed to get buildnumber", kErr));
        EXPECT_TRUE(log.Contains("VQUELM upgrade prepare result[-1]"));
    }
    EXPECT_FALSE(qirotest::FileExists("/tmp/prepare.args"));
    EXPECT_EQ("", ReadFile(kToolCalls));
}

TEST_F(VirtualEdition, NewerGuestsHoldTheHostVersionToTheMinimum)
{
    struct Case {
        std::string reply;
        int result;
        const char *log;
    } cases[] = {
        {VquelmHostReply("7267", "0"), 0, nullptr},
        {VquelmHostReply("7300", "-3"), 0, nullptr},
        {VquelmHostReply("7267", "-1"), 1, "host quelm version not compatible [7267,-1,7267,0]"},
        {VquelmHostReply("7266", "5"), 1, "host quelm version not compatible [7266,5,7267,0]"},
        {VquelmHostReply("\"7300\"", "0"), 2, "Json format error"},
        {"{\"buildnumber\": 7300}", 2, "Json format error"},
        {"[7300, 0]", 2, "Json format error"},
        {"host is busy", 2, "Failed to parse json host is busy"},
        {"", 2, "Failed to readline"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(SetGuestBuild("7280"));
        ASSERT_TRUE(InstallVquelmQueryTool(c.reply, VquelmPackageReply("1.1.0-7203")));
        unlink(kToolCalls);
        LogCapture log;
        EXPECT_EQ(c.result, UPDTVirtualEditionCheck()) << c.reply;
        // The package is asked about only once the host passed.
        EXPECT_EQ(c.result == 0 ? "--host-quelm-version-get\n"
                                  "--host-virtualization-package-version-get\n"
                                : "--host-quelm-version-get\n",
                  ReadFile(kToolCalls))
            << c.reply;
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log, kErr)) << log.Dump();
            EXPECT_TRUE(log.Contains("Check QUELM version fail [" + std::to_string(c.result) + "]"));
        }
        // Logged by the host road and again by the check.
        EXPECT_EQ(2u, log.Find("VQUELM upgrade prepare result[" + std::to_string(c.result) + "]")
                          .size())
            << log.Dump();
    }
}

TEST_F(VirtualEdition, EveryPackageComponentMustReachTheMinimums)
{
    struct Case {
        std::string reply;
        int status;
        int result;
        const char *log;
    } cases[] = {
        {VquelmPackageReply("1.1.0-7203"), 0, 0, nullptr},
        {VquelmPackageReply("1_1_0_7204"), 0, 0, nullptr},
        {VquelmPackageReply("1.1.1-7300"), 0, 0, nullptr},
        {VquelmPackageReply("1.1.0"), 0, 0, nullptr},             // only three to compare
        {VquelmPackageReply("1.1.0-7203-0"), 0, 0, nullptr},      // nothing to hold a fifth to
        {VquelmPackageReply("1.1.0-4294967296"), 0, 0, nullptr},    // beyond int, still large
        {VquelmPackageReply("1.1.0-7202"), 0, 3, nullptr},
        {VquelmPackageReply("1.2.0-7000"), 0, 3, nullptr},        // not an ordering
        {VquelmPackageReply("2.0.0-8000"), 0, 3, nullptr},
        {VquelmPackageReply("1.1"), 0, 2, "Invalid old version 1.1"},
        {"{\"version\": 110}", 0, 2, "Json format error"},
        {"1.1.0-7203", 0, 2, "Json format error"},
        {"{version}", 0, 2, "Failed to parse json {version}"},
        {"", 1, 3, "Package version is too old"},
        {"", 2, 2, "Failed to pclose [512]"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(SetGuestBuild("7300"));
        ASSERT_TRUE(InstallVquelmQueryTool(kHostOk, c.reply, c.status));
        LogCapture log;
        EXPECT_EQ(c.result, UPDTVirtualEditionCheck()) << c.reply;
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log, kErr)) << log.Dump();
        }
        if (c.result != 0) {
            EXPECT_TRUE(log.Contains("Check package version fail [" + std::to_string(c.result) + "]"));
        }
    }
}

TEST_F(VirtualEdition, AMissingQueryToolFailsTheCheck)
{
    ASSERT_TRUE(SetGuestBuild("7300"));
    unlink(UPDT_VQUELM_TOOL);
    LogCapture log;
    EXPECT_EQ(2, UPDTVirtualEditionCheck());
    EXPECT_TRUE(log.Contains("Check QUELM version fail [2]", kErr)) << log.Dump();
}

} // namespace
