#include "child_process_support.h"
#include "log_capture.h"
#include "qkit.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

using namespace qirotest;

namespace {

class Popen : public ChildProcessTest {};

// Reads the stream to its end, as callers do before closing it.
std::string ReadStream(FILE *fp)
{
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
        text.append(buf, n);
    return text;
}

// "0:null 1:pipe 2:null" from print_fds output, or a note of any other
// descriptor that the program held.
std::string StdioLayout(const std::string &fds)
{
    std::string layout;
    for (const std::string &line : Lines(fds)) {
        std::string fd = line.substr(0, line.find(' '));
        std::string target = line.substr(line.find(' ') + 1);
        std::string kind = target == "/dev/null" ? "null" : target.compare(0, 5, "pipe:") == 0 ? "pipe" : target;
        if (fd != "0" && fd != "1" && fd != "2")
            kind = "LEAKED(" + target + ")";
        layout += (layout.empty() ? "" : " ") + fd + ":" + kind;
    }
    return layout;
}

TEST_F(Popen, ModeLettersChooseWhatThePipeCarries)
{
    const std::string program = HelperPath("write_streams");
    const struct {
        const char *mode;
        const char *read;
    } cases[] = {
        {"r", "out\n"},        {"rr", "out\n"}, {"re", "out\n"},
        {"rE", "err\n"},       {"Er", "err\n"}, {"rB", "out\nerr\n"},
        {"rEB", "out\nerr\n"}, {"rBE", "err\n"},  // the later of E and B decides
        {"pr", "out\n"},       // root's own program: root stays root
    };
    for (const auto &c : cases) {
        FILE *fp = QKITProcPopen(program.c_str(), c.mode, NULL);
        ASSERT_NE(nullptr, fp) << c.mode;
        EXPECT_EQ(c.read, ReadStream(fp)) << c.mode;
        EXPECT_EQ(0, QKITProcPclose(fp)) << c.mode;
    }
}

TEST_F(Popen, StreamsThePipeDoesNotCarryAreOnDevNull)
{
    const struct {
        const char *mode;
        const char *layout;
    } cases[] = {
        {"r", "0:null 1:pipe 2:null"},
        {"rE", "0:null 1:null 2:pipe"},
        {"rB", "0:null 1:pipe 2:pipe"},
        {"w", "0:pipe 1:null 2:null"},
        {"we", "0:pipe 1:null 2:null"},
    };
    for (const auto &c : cases) {
        RemoveTree("/tmp/fds");
        FILE *fp = QKITProcPopen(HelperPath("print_fds").c_str(), c.mode, "/tmp/fds", NULL);
        ASSERT_NE(nullptr, fp) << c.mode;
        if (c.mode[0] == 'r') {
            EXPECT_EQ("", ReadStream(fp));
        }
        EXPECT_EQ(0, QKITProcPclose(fp)) << c.mode;
        EXPECT_EQ(c.layout, StdioLayout(ReadFile("/tmp/fds"))) << c.mode;
    }
}

TEST_F(Popen, WriteModeFeedsTheProgramsInput)
{
    FILE *fp = QKITProcPopen(HelperPath("copy_stdin").c_str(), "w", "/tmp/got", NULL);
    ASSERT_NE(nullptr, fp);
    fputs("hello\nworld\n", fp);
    EXPECT_EQ(0, QKITProcPclose(fp));
    EXPECT_EQ("hello\nworld\n", ReadFile("/tmp/got"));
}

TEST_F(Popen, ArgumentsReachTheProgramUnchanged)
{
    const std::string program = HelperPath("print_args");
    FILE *fp = QKITProcPopen(program.c_str(), "r", "-", "two words", "$HOME;touch /tmp/x", "*", NULL);
    ASSERT_NE(nullptr, fp);
    EXPECT_EQ((std::vector<std::string>{program, "-", "two words", "$HOME;touch /tmp/x", "*"}),
              Lines(ReadStream(fp)));
    int status = QKITProcPclose(fp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    EXPECT_FALSE(FileExists("/tmp/x"));

    // The V form passes the whole array, its first element included.
    char *argv[] = {(char *)"named", (char *)"-", nullptr};
    fp = QKITProcPopenV(program.c_str(), "r", argv);
    ASSERT_NE(nullptr, fp);
    EXPECT_EQ((std::vector<std::string>{"named", "-"}), Lines(ReadStream(fp)));
    QKITProcPclose(fp);
}

TEST_F(Popen, PcloseReturnsTheRawWaitStatus)
{
    const struct {
        std::string program;
        const char *arg;
        int exitCode;  // -1: ended by the signal below
        int signal;
    } cases[] = {
        {HelperPath("exit_with"), "3", 3, 0},
        {HelperPath("kill_self"), "9", -1, 9},
        // Not executable: end of file at once, and exit code 127.
        {"/tmp/not-there", nullptr, 127, 0},
        {"exit_with", "0", 127, 0},  // no PATH search
    };
    for (const auto &c : cases) {
        FILE *fp = QKITProcPopen(c.program.c_str(), "r", c.arg, NULL);
        ASSERT_NE(nullptr, fp) << c.program;
        EXPECT_EQ("", ReadStream(fp));
        int status = QKITProcPclose(fp);
        if (c.exitCode >= 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.program << ": " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.program << ": " << status;
        }
    }
}

TEST_F(Popen, PcloseGivesZeroWhenTheChildWasReapedAlready)
{
    signal(SIGCHLD, SIG_IGN);
    FILE *fp = QKITProcPopen(HelperPath("exit_with").c_str(), "r", "3", NULL);
    ASSERT_NE(nullptr, fp);
    ReadStream(fp);
    EXPECT_EQ(0, QKITProcPclose(fp));
    signal(SIGCHLD, SIG_DFL);
}

TEST_F(Popen, CallersEndIsInheritedByLaterProgramsUnlessE)
{
    const struct {
        const char *mode;
        bool inherited;
    } cases[] = {{"r", true}, {"re", false}, {"w", true}, {"we", false}};
    for (const auto &c : cases) {
        FILE *fp = QKITProcPopen(HelperPath("copy_stdin").c_str(), c.mode, "/dev/null", NULL);
        ASSERT_NE(nullptr, fp) << c.mode;
        std::string own = std::to_string(fileno(fp)) + " ";
        ASSERT_EQ(0, QKITProcExecl(HelperPath("print_fds").c_str(), 0, "/tmp/fds", NULL));
        EXPECT_EQ(c.inherited, ReadFile("/tmp/fds").find("\n" + own) != std::string::npos)
            << c.mode << ":\n" << ReadFile("/tmp/fds");
        EXPECT_EQ(0, QKITProcPclose(fp));
    }
}

TEST_F(Popen, NewChildDoesNotHoldTheEarlierStreams)
{
    // Three streams at once, none close-on-exec for the caller's programs.
    FILE *first = QKITProcPopen(HelperPath("copy_stdin").c_str(), "w", "/tmp/first", NULL);
    FILE *second = QKITProcPopen(HelperPath("write_streams").c_str(), "r", NULL);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    FILE *third = QKITProcPopen(HelperPath("print_fds").c_str(), "r", "-", NULL);
    ASSERT_NE(nullptr, third);
    EXPECT_EQ("0:null 1:pipe 2:null", StdioLayout(ReadStream(third)));

    // Closed in any order; the first program sees end of file on its input
    // as soon as its own stream is closed.
    EXPECT_EQ("out\n", ReadStream(second));
    EXPECT_EQ(0, QKITProcPclose(second));
    fputs("first\n", first);
    EXPECT_EQ(0, QKITProcPclose(first));
    EXPECT_EQ("first\n", ReadFile("/tmp/first"));
    EXPECT_EQ(0, QKITProcPclose(third));
}

TEST_F(Popen, RejectsBadArgumentsAndModes)
{
    const std::string program = HelperPath("write_streams");
    std::vector<int> fdsBefore = OpenFds();
    for (const char *mode : {"", "rw", "wr", "rx", "r+", "E", "ep"}) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(nullptr, QKITProcPopen(program.c_str(), mode, NULL)) << mode;
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet()) << mode;
    }
    char *argv[] = {(char *)program.c_str(), nullptr};
    EXPECT_EQ(nullptr, QKITProcPopen(nullptr, "r", NULL));
    EXPECT_EQ(nullptr, QKITProcPopen(program.c_str(), nullptr, NULL));
    EXPECT_EQ(nullptr, QKITProcPopenV(nullptr, "r", argv));
    EXPECT_EQ(nullptr, QKITProcPopenV(program.c_str(), nullptr, argv));
    EXPECT_EQ(nullptr, QKITProcPopenV(program.c_str(), "r", nullptr));
    EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
    EXPECT_EQ(fdsBefore, OpenFds());
}

TEST_F(Popen, PcloseLeavesAStreamNotFromPopenOpen)
{
    FILE *fp = fopen("/tmp/plain", "w");
    ASSERT_NE(nullptr, fp);
    for (int attempt = 0; attempt < 2; attempt++) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QKITProcPclose(fp));
        EXPECT_EQ(QKIT_ERR_PCLOSE_FAILED, QKITErrGet());
        EXPECT_STREQ("proc_popen.cpp", QKITErrFileGet());
    }
    EXPECT_GE(fputs("still open", fp), 0);
    EXPECT_EQ(0, fclose(fp));
    EXPECT_EQ("still open", ReadFile("/tmp/plain"));

    EXPECT_EQ(-1, QKITProcPclose(nullptr));
    EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
}

TEST_F(Popen, PTakesTheCredentialsOfTheProgramFilesOwner)
{
    ASSERT_TRUE(AddGroup("qstaff", 2101));
    ASSERT_TRUE(AddUser("quser", 2001, 2101));
    ASSERT_TRUE(InstallHelperAs("print_ids", "/tmp/bin/print_ids", 2001, 2101));
    ASSERT_TRUE(InstallHelperAs("print_ids", "/tmp/bin/print_ids-unknown", 4242, 2101));

    FILE *fp = QKITProcPopen("/tmp/bin/print_ids", "rp", "-", NULL);
    ASSERT_NE(nullptr, fp);
    EXPECT_EQ("uid 2001 2001 2001\ngid 2101 2101 2101\ngroups 2101\n", ReadStream(fp));
    EXPECT_EQ(0, QKITProcPclose(fp));

    // An owner that is not in the user database: the program is not run.
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    fp = QKITProcPopen("/tmp/bin/print_ids-unknown", "pr", "-", NULL);
    ASSERT_NE(nullptr, fp);
    EXPECT_EQ("", ReadStream(fp));
    int status = QKITProcPclose(fp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
    EXPECT_TRUE(log.Contains("ERROR: getpwuid(4242) [UID not found]", LOG_AUTH | LOG_ERR)) << log.Dump();
}

TEST_F(Popen, ReportsPipeAndForkFailuresWithoutLeaking)
{
    const std::string program = HelperPath("write_streams");
    EXPECT_EQ("", InChild([&]() -> std::string {
        // Use up every descriptor the limit allows.
        struct rlimit rl = {64, 64};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return "cannot lower the descriptor limit";
        std::vector<int> spare;
        int fd;
        while ((fd = dup(0)) >= 0)
            spare.push_back(fd);
        if (QKITProcPopen(program.c_str(), "r", NULL) != nullptr || QKITErrGet() != QKIT_ERR_SYSTEM)
            return "no pipe was not reported";
        return "";
    }));
    EXPECT_EQ("", InChild([&]() -> std::string {
        std::vector<int> fdsBefore = OpenFds();
        if (!DenyForks())
            return "cannot deny forks";
        if (QKITProcPopen(program.c_str(), "r", NULL) != nullptr || QKITErrGet() != QKIT_ERR_FORK_FAILED)
            return "the failed fork was not reported";
        return OpenFds() == fdsBefore ? "" : "the pipe was left open";
    }));
}

TEST_F(Popen, ReportsAllocationFailuresWithoutLeavingAChild)
{
    if (!HeapCanBeExhausted())
        GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
    const std::string program = HelperPath("exit_with");
    // No memory for the argument array: no child is started at all.
    EXPECT_EQ("", InChild([&]() -> std::string {
        if (!ExhaustHeap())
            return "heap left";
        if (QKITProcPopen(program.c_str(), "r", "0", NULL) != nullptr || QKITErrGet() != QKIT_ERR_OUT_OF_MEMORY)
            return "no OOM";
        return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? "" : "a child";
    }));
    // Memory for the list entry but not for the stream: the child, already
    // started, is reaped before the failure is returned.
    char *argv[] = {(char *)program.c_str(), (char *)"0", nullptr};
    EXPECT_EQ("", InChild([&]() -> std::string {
        if (!ExhaustHeap(sizeof(QKIT_POPEN_ENTRY)))
            return "heap left";
        if (QKITProcPopenV(program.c_str(), "r", argv) != nullptr || QKITErrGet() != QKIT_ERR_OPEN_FAILED)
            return "no open fail";
        return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? "" : "a zombie";
    }));
}

// No stream for the caller: a program that would run on for a long time is
// ended and reaped at once, not waited for.
TEST_F(Popen, FailedStreamEndsALongRunningProgramAtOnce)
{
    if (!HeapCanBeExhausted())
        GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
    const std::string program = HelperPath("sleep_for");
    char *argv[] = {(char *)program.c_str(), (char *)"/tmp/sleeper.pid", (char *)"20", nullptr};
    // The child's reports stay short: its heap has no room for a longer
    // string.
    EXPECT_EQ("", InChild([&]() -> std::string {
        if (!ExhaustHeap(sizeof(QKIT_POPEN_ENTRY)))
            return "heap left";
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        FILE *fp = QKITProcPopenV(program.c_str(), "r", argv);
        clock_gettime(CLOCK_MONOTONIC, &end);
        if (fp != nullptr || QKITErrGet() != QKIT_ERR_OPEN_FAILED)
            return "no open fail";
        if (end.tv_sec - start.tv_sec >= 5)
            return "waited for it";
        return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? "" : "a child left";
    }));
}

TEST_F(Popen, EveryChildStartsWithTheListUnlocked)
{
    QKITPopenListLock();
    std::string report = InChild([]() -> std::string {
        alarm(5);  // a child that finds the lock held spins until then
        QKITPopenListLock();
        QKITPopenListUnlock();
        return "";
    });
    QKITPopenListUnlock();
    EXPECT_EQ("", report);
}

} // namespace
