#include "updater_hook.h"

#include "log_capture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

using qirotest::LogCapture;
using qirotest::ReadFile;
using qirotest::WriteFile;

namespace {

// What the updater logs: default facility, LOG_ERR.
const int kErr = LOG_USER | LOG_ERR;

const char *const kRuns = "/tmp/hook.runs";

// Each action leaves its letter in kRuns, so a test sees which ran, in
// which order, and how often.
void Mark(const char *szLetter)
{
    FILE *fp = fopen(kRuns, "a");
    if (fp) {
        fputs(szLetter, fp);
        fclose(fp);
    }
}

int ActOk() { Mark("a"); return 0; }
int ActOk2() { Mark("b"); return 0; }
int ActFails7() { Mark("f"); return 7; }
int ActFailsMinus1() { Mark("m"); return -1; }
int ActKilled() { Mark("k"); raise(SIGKILL); return 0; }

// Reports where it runs: its pid, its parent, and whether its standard
// output is "/dev/null".
int ActProbe()
{
    struct stat out, null;
    bool onNull = fstat(1, &out) == 0 && stat("/dev/null", &null) == 0 &&
                  S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
    std::string text = std::to_string(getpid()) + " " + std::to_string(getppid()) + " " +
                       (onNull ? "null" : "other");
    WriteFile("/tmp/hook.probe", text);
    return 0;
}

// Starts each test without earlier runs recorded.
class Hooks : public testing::Test {
protected:
    void SetUp() override { unlink(kRuns); }
};

TEST_F(Hooks, RunsInAChildOfItsOwnWithStreamsOnDevNull)
{
    ASSERT_EQ(0, UPDTRunHookAction(ActProbe));
    std::string expect = " " + std::to_string(getpid()) + " null";
    std::string probe = ReadFile("/tmp/hook.probe");
    ASSERT_GT(probe.size(), expect.size());
    EXPECT_EQ(expect, probe.substr(probe.find(' ')));
    EXPECT_NE(std::to_string(getpid()), probe.substr(0, probe.find(' ')));
}

TEST_F(Hooks, ResultIsTheChildsExitStatusAndAnyAbnormalEndFails)
{
    struct Case {
        UPDTHookAction action;
        int result;
        const char *log;
    } cases[] = {
        {ActOk, 0, nullptr},
        {ActFails7, 7, nullptr},
        {ActFailsMinus1, 255, nullptr},            // only the low 8 bits reach the parent
        {ActKilled, -1, "ended by signal 9"},      // never a success
        {nullptr, -1, "bad parameter"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(c.result, UPDTRunHookAction(c.action)) << c.result;
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log, kErr)) << log.Dump();
        }
    }
}

TEST_F(Hooks, AFailedWaitIsAFailure)
{
    // With SIGCHLD ignored the kernel reaps the child itself, so the wait
    // finds no child: the action's outcome is unknown.
    LogCapture log;
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGCHLD, &ignore, &old));
    int ret = UPDTRunHookAction(ActOk);
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(-1, ret);
    EXPECT_TRUE(log.Contains("failed to wait for hook action", kErr)) << log.Dump();
    EXPECT_EQ("a", ReadFile(kRuns));
}

TEST_F(Hooks, BuildLimitDecidesWhetherTheActionRuns)
{
    struct Case {
        uint32_t limit;
        unsigned int build;
        UPDTHookAction action;
        int result;
        const char *runs;
    } cases[] = {
        {7000, 7000, ActOk, 0, "a"},          // up to the limit
        {7000, 6999, ActOk, 0, "a"},
        {7000, 0, ActOk, 0, "a"},             // unknown build: every hook runs
        {7000, 7001, ActFails7, 0, ""},       // skipped, not run, success
        {0, 4000000000u, ActOk, 0, "a"},      // no limit
        {7000, 7000, ActFails7, 7, "f"},
        {0, 1, ActKilled, -1, "k"},
    };
    for (const Case &c : cases) {
        unlink(kRuns);
        LogCapture log;
        HookEntry entry = {c.limit, c.action, UPDT_HOOK_HARD};
        EXPECT_EQ(c.result, UPDTRunHook(&entry, c.build)) << c.limit << " " << c.build;
        EXPECT_EQ(c.runs, ReadFile(kRuns)) << c.limit << " " << c.build;
        bool ran = c.runs[0] != '\0';
        EXPECT_EQ(ran && c.limit != 0,
                  log.Contains("execute hook action for version: " + std::to_string(c.limit)));
        EXPECT_EQ(c.result != 0, log.Contains("failed to execute action: " + std::to_string(c.limit)))
            << log.Dump();
    }

    LogCapture log;
    EXPECT_EQ(-1, UPDTRunHook(nullptr, 0));
    EXPECT_TRUE(log.Contains("bad parameter", kErr));
}

TEST_F(Hooks, AFailingHardPreHookStopsThePreHooks)
{
    const HookEntry table[] = {
        {0, ActOk, 1},
        {0, ActFails7, 1},                 // soft: passed over
        {0, ActFailsMinus1, UPDT_HOOK_HARD},
        {0, ActOk2, UPDT_HOOK_HARD},       // never reached
        {0, nullptr, 0},
    };
    LogCapture log;
    EXPECT_EQ(255, UPDTRunHookTable(table, 1, 7000));
    EXPECT_EQ("afm", ReadFile(kRuns));
    EXPECT_TRUE(log.Contains("upgrade flow is interruptted by hard type pre-hook, err=255", kErr))
        << log.Dump();
    EXPECT_FALSE(log.Contains("err=7"));
}

TEST_F(Hooks, PostHooksAllRunAndTheirFailuresAreOnlyLogged)
{
    const HookEntry table[] = {
        {7100, ActFails7, UPDT_HOOK_HARD},  // hard counts for nothing after the update
        {7200, ActKilled, 1},
        {5000, ActOk2, 1},                  // beyond its limit
        {0, ActOk, 1},
        {0, nullptr, 0},
    };
    for (int post : {0, 2}) {               // only 1 selects the pre-hook rules
        unlink(kRuns);
        LogCapture log;
        EXPECT_EQ(0, UPDTRunHookTable(table, post, 7000)) << post;
        EXPECT_EQ("fka", ReadFile(kRuns));
        EXPECT_TRUE(log.Contains("post-hook of version 7100 failed, err=7", kErr)) << log.Dump();
        EXPECT_TRUE(log.Contains("post-hook of version 7200 failed, err=-1", kErr));
    }
}

TEST_F(Hooks, TheTablesRunForAnyBuildAndAMissingBuildIsLogged)
{
    struct Case {
        const char *version;  // nullptr: no "/etc.defaults/VERSION"
        bool buildMissing;
    } cases[] = {
        {"majorversion=\"6\"\nbuildnumber=\"7300\"\n", false},
        {"majorversion=\"6\"\n", true},
        {nullptr, true},
    };
    for (const Case &c : cases) {
        unlink("/etc.defaults/VERSION");
        ASSERT_TRUE(!c.version || WriteFile("/etc.defaults/VERSION", c.version));
        for (int pre : {1, 0, 2}) {
            LogCapture log;
            EXPECT_EQ(0, UPDTRunHooks(pre)) << pre;
            EXPECT_EQ(c.buildMissing,
                      log.Contains("Failed to get buildnum from /etc.defaults/VERSION", kErr))
                << log.Dump();
            EXPECT_FALSE(log.Contains("failed")) << log.Dump();
        }
    }
}

} // namespace
