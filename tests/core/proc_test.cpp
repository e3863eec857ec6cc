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
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace qirotest;

namespace {

class Proc : public ChildProcessTest {};

const int kLibraryErr = LOG_USER | LOG_ERR;
const int kAuthErr = LOG_AUTH | LOG_ERR;

// Waits until a file appears (written by a process that is not our child).
bool WaitForFile(const std::string &path)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!FileExists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        usleep(1000);
    }
    return true;
}

// Writes text to path through a temporary file, so a reader never sees a
// part of it.
void Publish(const std::string &path, const std::string &text)
{
    WriteFile(path + ".tmp", text);
    rename((path + ".tmp").c_str(), path.c_str());
}

std::string FdTarget(int fd)
{
    char target[256] = "";
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, (size_t)n) : "closed";
}

// What a child prepared by QKITProcFork found itself with, in one line.
std::string DescribeSelf(pid_t caller, int fdExtra, int fdLock)
{
    std::vector<std::string> env;
    for (char **e = environ; e != nullptr && *e != nullptr; e++)
        env.push_back(std::string(*e).substr(0, std::string(*e).find('=')));
    std::sort(env.begin(), env.end());
    std::string envNames;
    for (const std::string &name : env)
        envNames += (envNames.empty() ? "" : ",") + name;

    bool stdioNull = FdTarget(0) == "/dev/null" && FdTarget(1) == "/dev/null" && FdTarget(2) == "/dev/null";
    bool above2 = false;
    for (int fd : OpenFds())
        above2 = above2 || fd > 2;
    char cwd[256] = "";
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        strcpy(cwd, "?");
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);

    return "nice=" + std::to_string(nice) + " env=" + envNames + " stdio=" + (stdioNull ? "null" : "kept") +
           " extra=" + (FdIsOpen(fdExtra) ? "open" : "closed") + " lock=" + (FdIsOpen(fdLock) ? "open" : "closed") +
           " above2=" + (above2 ? "some" : "none") + " session=" + (getsid(0) == getpid() ? "own" : "kept") +
           " parent=" + (getppid() == caller ? "caller" : "other") + " cwd=" + cwd;
}

// Runs QKITProcFork(flags) from a child set up with a known state and
// returns how the prepared child described itself.
std::string ForkAndDescribe(QKIT_PROC_FLAGS flags, bool withPath)
{
    return InChild([&]() -> std::string {
        // The state that the preparations change: nice 5, two variables,
        // standard input on a pipe, an open descriptor, a held lock file
        // (which the fork handler closes in every child), the working
        // directory /tmp.
        setpriority(PRIO_PROCESS, 0, 5);
        clearenv();
        setenv("QIRO_PROBE", "1", 1);
        if (withPath)
            setenv("PATH", "/usr/bin:/bin", 1);
        else
            unsetenv("PATH");
        int stdinPipe[2];
        if (pipe(stdinPipe) != 0 || dup2(stdinPipe[0], 0) != 0)
            return "no pipe for stdin";
        int fdExtra = open("/tmp/extra", O_RDWR | O_CREAT, 0644);
        QKIT_LOCK_ENTRY *pTable = QKITFileLockTableGet();
        pTable[1].fp = fopen("/tmp/lock_pw", "a+");
        int fdLock = fileno(pTable[1].fp);
        if (chdir("/tmp") != 0)
            return "no /tmp";
        pid_t self = getpid();

        pid_t pid = QKITProcFork(flags);
        if (pid == 0) {
            Publish("/tmp/report", DescribeSelf(self, fdExtra, fdLock));
            _exit(0);
        }
        if (flags & QKIT_PROC_FLAG_DAEMON) {
            if (pid != 1)
                return "fork with daemon gave " + std::to_string(pid);
        } else {
            int status;
            if (pid <= 0 || waitpid(pid, &status, 0) != pid)
                return "no child to wait for";
        }
        if (!WaitForFile("/tmp/report"))
            return "the child wrote no report";
        return ReadFile("/tmp/report");
    });
}

TEST_F(Proc, ForkPreparesTheChildAsTheFlagsSay)
{
    const std::string kept = "nice=5 env=PATH,QIRO_PROBE stdio=kept extra=open lock=closed above2=some "
                             "session=kept parent=caller cwd=/tmp";
    const struct {
        QKIT_PROC_FLAGS flags;
        bool withPath;
        std::string expected;
    } cases[] = {
        {0, true, kept},
        {0x100, true, kept},  // the exec function's bit means nothing to fork
        {QKIT_PROC_FLAG_PRIORITY_RESET, true,
         "nice=0 env=PATH,QIRO_PROBE stdio=kept extra=open lock=closed above2=some session=kept parent=caller cwd=/tmp"},
        {QKIT_PROC_FLAG_ENV_CLEAR, true,
         "nice=5 env=PATH stdio=kept extra=open lock=closed above2=some session=kept parent=caller cwd=/tmp"},
        {QKIT_PROC_FLAG_ENV_CLEAR, false,
         "nice=5 env= stdio=kept extra=open lock=closed above2=some session=kept parent=caller cwd=/tmp"},
        {QKIT_PROC_FLAG_FD_CLOSE, true,
         "nice=5 env=PATH,QIRO_PROBE stdio=kept extra=closed lock=closed above2=none session=kept parent=caller "
         "cwd=/tmp"},
        {QKIT_PROC_FLAG_STDIO_NULL, true,
         "nice=5 env=PATH,QIRO_PROBE stdio=null extra=open lock=closed above2=some session=kept parent=caller cwd=/tmp"},
        {QKIT_PROC_FLAG_SETSID, true,
         "nice=5 env=PATH,QIRO_PROBE stdio=kept extra=open lock=closed above2=some session=own parent=caller cwd=/tmp"},
        {QKIT_PROC_FLAG_CHDIR_ROOT, true,
         "nice=5 env=PATH,QIRO_PROBE stdio=kept extra=open lock=closed above2=some session=kept parent=caller cwd=/"},
        // The set of QKITProcExec.
        {0xBB, true, "nice=0 env=PATH stdio=null extra=open lock=closed above2=some session=own parent=caller cwd=/"},
        // The grandchild goes on, in a session of its own: setsid comes
        // after the second fork.
        {QKIT_PROC_FLAG_DAEMON, true,
         "nice=5 env=PATH,QIRO_PROBE stdio=kept extra=open lock=closed above2=some session=kept parent=other cwd=/tmp"},
        {QKIT_PROC_FLAG_DAEMON | QKIT_PROC_FLAG_SETSID | QKIT_PROC_FLAG_FD_CLOSE, true,
         "nice=5 env=PATH,QIRO_PROBE stdio=kept extra=closed lock=closed above2=none session=own parent=other "
         "cwd=/tmp"},
    };
    for (const auto &c : cases) {
        RemoveTree("/tmp/report");
        EXPECT_EQ(c.expected, ForkAndDescribe(c.flags, c.withPath))
            << "flags 0x" << std::hex << c.flags << (c.withPath ? "" : " without PATH");
    }
}

TEST_F(Proc, ForkFlushesBufferedOutputFirst)
{
    FILE *fp = fopen("/tmp/flushed", "w");
    ASSERT_NE(nullptr, fp);
    fputs("parent ", fp);
    pid_t pid = QKITProcFork(0);
    if (pid == 0) {
        // Whatever the parent had buffered would be written again here.
        fputs("child", fp);
        fclose(fp);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    ASSERT_EQ(pid, waitpid(pid, nullptr, 0));
    fclose(fp);
    EXPECT_EQ("parent child", ReadFile("/tmp/flushed"));
}

TEST_F(Proc, DaemonReportsAnIntermediateChildThatFailed)
{
    const struct {
        const char *name;
        std::function<void()> hook;
        const char *message;
    } cases[] = {
        {"second fork fails", [] { DenyForks(); }, "Failed to fork(). errno=[11/Resource temporarily unavailable]"},
        {"killed by a signal", [] { raise(SIGKILL); }, nullptr},
    };
    for (const auto &c : cases) {
        LogCapture log;
        ASSERT_TRUE(log.Ok());
        SetForkChildHook(c.hook);
        pid_t ret = QKITProcFork(QKIT_PROC_FLAG_DAEMON);
        SetForkChildHook(nullptr);
        EXPECT_EQ(-1, ret) << c.name;
        if (c.message != nullptr) {
            auto lines = log.Find(c.message, kLibraryErr);
            ASSERT_EQ(1u, lines.size()) << log.Dump();
            EXPECT_EQ(0u, lines[0].text.find("proc_fork.cpp:")) << lines[0].text;
        }
    }
}

TEST_F(Proc, FailedForkIsReportedByEachFunction)
{
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    EXPECT_EQ("", InChild([]() -> std::string {
        if (!DenyForks())
            return "cannot deny forks";
        if (QKITProcFork(0) != -1 || QKITErrGet() != QKIT_ERR_FORK_FAILED ||
            strcmp(QKITErrFileGet(), "proc_fork.cpp") != 0)
            return "QKITProcFork did not report the failure";
        // The exec function's own code replaces the fork's.
        if (QKITProcExecl(HelperPath("exit_with").c_str(), 0, "0", NULL) != -1 ||
            QKITErrGet() != QKIT_ERR_CHILD_FAILED || strcmp(QKITErrFileGet(), "proc_execl.cpp") != 0)
            return "QKITProcExecl did not report the failure";
        QKITErrSet(QKIT_ERR_BUF_TOO_SMALL, "marker", 1);
        if (QKITProcForkCloseIO() != -1 || QKITErrGet() != QKIT_ERR_BUF_TOO_SMALL)
            return "QKITProcForkCloseIO did not fail without touching the record";
        return "";
    }));
    auto lines = log.Find("fork error, errno=Resource temporarily unavailable", kLibraryErr);
    ASSERT_EQ(1u, lines.size()) << log.Dump();
    EXPECT_EQ(0u, lines[0].text.find("proc_fork_close_io.cpp:")) << lines[0].text;
}

TEST_F(Proc, ExecPassesArgumentsUpToTheFirstNull)
{
    const std::string program = HelperPath("print_args");
    const char *out = "/tmp/args";
    const struct {
        const char *a[4];
        int status;  // print_args exits with its argument count
        std::vector<std::string> args;
    } cases[] = {
        {{nullptr, nullptr, nullptr, nullptr}, 1, {}},
        {{out, nullptr, nullptr, nullptr}, 2, {program, out}},
        {{out, "b", nullptr, "d"}, 3, {program, out, "b"}},
        // No shell: blanks and shell characters arrive as they are.
        {{out, "two words", "$HOME;touch /tmp/x", "*"}, 5, {program, out, "two words", "$HOME;touch /tmp/x", "*"}},
    };
    for (const auto &c : cases) {
        RemoveTree(out);
        EXPECT_EQ(c.status, QKITProcExec(program.c_str(), c.a[0], c.a[1], c.a[2], c.a[3]));
        EXPECT_EQ(c.args, Lines(ReadFile(out)));
    }
    EXPECT_FALSE(FileExists("/tmp/x"));

    // The exec function itself takes any number of arguments.
    EXPECT_EQ(7, QKITProcExecl(program.c_str(), 0, out, "1", "2", "3", "4", "5", NULL));
    EXPECT_EQ(7u, Lines(ReadFile(out)).size());
}

TEST_F(Proc, ExeclReturnsTheExitStatusOrFailsForASignal)
{
    WriteFile("/tmp/not-executable", "#!/bin/sh\nexit 0\n", 0644);
    const struct {
        std::string path;
        const char *arg;
        int result;
    } cases[] = {
        {HelperPath("exit_with"), "0", 0},
        {HelperPath("exit_with"), "3", 3},
        {HelperPath("exit_with"), "255", 255},
        {HelperPath("kill_self"), "9", -1},
        {HelperPath("kill_self"), "15", -1},
        // Cannot be executed: the child's own exit status, not a failure.
        {"/tmp/not-there", nullptr, 255},
        {"/tmp/not-executable", nullptr, 255},
        {"/tmp", nullptr, 255},
        {"exit_with", "0", 255},  // no PATH search
    };
    for (const auto &c : cases) {
        QKITErrSet(QKIT_ERR_BUF_TOO_SMALL, "marker", 1);
        EXPECT_EQ(c.result, QKITProcExecl(c.path.c_str(), 0, c.arg, NULL)) << c.path << " " << c.arg;
        EXPECT_EQ(c.result == -1 ? QKIT_ERR_CHILD_FAILED : QKIT_ERR_BUF_TOO_SMALL, QKITErrGet()) << c.path;
    }
}

TEST_F(Proc, ExeclWaitsDespiteNoChildWaitAndSetsTheFlagAgain)
{
    const std::string exitWith = HelperPath("exit_with");
    const std::string killSelf = HelperPath("kill_self");
    const struct {
        void (*handler)(int);
        int saFlags;
        std::string program;
        const char *arg;
        int result;
    } cases[] = {
        {SIG_DFL, SA_NOCLDWAIT, exitWith, "3", 3},
        {SIG_DFL, SA_NOCLDWAIT, killSelf, "9", -1},
        // An ignored SIGCHLD reaps the child before the wait: reported as 0.
        {SIG_IGN, 0, exitWith, "3", 0},
    };
    for (const auto &c : cases) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = c.handler;
        sa.sa_flags = c.saFlags;
        ASSERT_EQ(0, sigaction(SIGCHLD, &sa, nullptr));

        EXPECT_EQ(c.result, QKITProcExecl(c.program.c_str(), 0, c.arg, NULL)) << c.program << " " << c.arg;

        struct sigaction after;
        ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &after));
        EXPECT_EQ(c.saFlags, after.sa_flags & SA_NOCLDWAIT);
        EXPECT_EQ(c.handler, after.sa_handler);
    }
    signal(SIGCHLD, SIG_DFL);
}

TEST_F(Proc, ExeclDaemonDoesNotWaitForTheProgram)
{
    // The program writes its report; the caller gets 0 without waiting.
    EXPECT_EQ(0, QKITProcExecl(HelperPath("print_args").c_str(), QKIT_PROC_FLAG_DAEMON | QKIT_PROC_FLAG_SETSID,
                               "/tmp/daemon.out", NULL));
    ASSERT_TRUE(WaitForFile("/tmp/daemon.out"));
}

// The pid that a program wrote to path, once it has written all of it.
pid_t WaitForPid(const std::string &path)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int pid;
    while ((pid = QKITProcPidFileRead(path.c_str())) <= 0 || ReadFile(path).back() != '\n') {
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        usleep(1000);
    }
    return pid;
}

// Whether a process that is not our child has ended (gone, or a zombie
// that its new parent has not reaped yet).
bool Ended(pid_t pid)
{
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

TEST_F(Proc, ExeclDaemonReturnsWhileTheProgramStillRuns)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, QKITProcExecl(HelperPath("sleep_for").c_str(), QKIT_PROC_FLAG_DAEMON | QKIT_PROC_FLAG_SETSID,
                               "/tmp/daemon.pid", "30", NULL));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    pid_t pid = WaitForPid("/tmp/daemon.pid");
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(Ended(pid));
    // Detached: not this process's child, so it is ended here by hand.
    EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
    ASSERT_EQ(0, kill(pid, SIGKILL));
    for (int i = 0; i < 10000 && !Ended(pid); i++)
        usleep(1000);
    EXPECT_TRUE(Ended(pid));
}

TEST_F(Proc, ExeclDaemonReportsAStartThatFailed)
{
    const struct {
        const char *name;
        bool secondFork;  // the intermediate child's fork fails, else the caller's
    } cases[] = {{"first fork fails", false}, {"second fork fails", true}};
    for (const auto &c : cases) {
        EXPECT_EQ("", InChild([&]() -> std::string {
            if (c.secondFork)
                SetForkChildHook([] { DenyForks(); });
            else if (!DenyForks())
                return "cannot deny forks";
            QKITErrSet(QKIT_ERR_BUF_TOO_SMALL, "marker", 1);
            int ret = QKITProcExecl(HelperPath("print_args").c_str(), QKIT_PROC_FLAG_DAEMON, "/tmp/never", NULL);
            if (ret != -1)
                return "result " + std::to_string(ret);
            if (QKITErrGet() != QKIT_ERR_CHILD_FAILED || strcmp(QKITErrFileGet(), "proc_execl.cpp") != 0)
                return "error record not set";
            usleep(100000);
            return FileExists("/tmp/never") ? "the program ran" : "";
        })) << c.name;
    }
}

TEST_F(Proc, ExeclTakesTheCredentialsOfTheProgramFilesOwner)
{
    ASSERT_TRUE(AddGroup("qgroup", 2100, {"quser"}));
    ASSERT_TRUE(AddGroup("qstaff", 2101));
    ASSERT_TRUE(AddUser("quser", 2001, 2101));
    const struct {
        uid_t owner;
        gid_t group;
        int result;
        std::string ids;
    } cases[] = {
        // Group 1 asks for the temporary switch: the real user stays root
        // (exec makes the saved ids the effective ones).
        {2001, 1, 0, "uid 0 2001 2001\ngid 0 2101 2101\ngroups 2100 2101\n"},
        {2001, 2101, 0, "uid 2001 2001 2001\ngid 2101 2101 2101\ngroups 2100 2101\n"},
        {4242, 2101, 255, ""},  // owner not in the user database: not run
    };
    for (const auto &c : cases) {
        LogCapture log;
        ASSERT_TRUE(log.Ok());
        const std::string program = "/tmp/bin/print_ids-" + std::to_string(c.group);
        const std::string out = "/tmp/ids-" + std::to_string(c.owner) + "-" + std::to_string(c.group);
        ASSERT_TRUE(InstallHelperAs("print_ids", program, c.owner, c.group));

        EXPECT_EQ(c.result, QKITProcExecl(program.c_str(), QKIT_PROC_FLAG_CRED_RESET, out.c_str(), NULL));
        EXPECT_EQ(c.ids, ReadFile(out));
        if (c.result != 0) {
            EXPECT_TRUE(log.Contains("ERROR: getpwuid(4242) [UID not found]", kAuthErr)) << log.Dump();
        }
    }
}

TEST_F(Proc, ExeclChildWithoutMemoryForItsArgumentsExitsWith255)
{
    if (!HeapCanBeExhausted())
        GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
    SetForkChildHook([] { ExhaustHeap(); });
    int ret = QKITProcExecl(HelperPath("exit_with").c_str(), 0, "0", NULL);
    SetForkChildHook(nullptr);
    EXPECT_EQ(255, ret);
}

TEST_F(Proc, ForkCloseIOPutsTheChildsStreamsOnDevNull)
{
    pid_t pid = QKITProcForkCloseIO();
    if (pid == 0) {
        bool onNull = FdTarget(0) == "/dev/null" && FdTarget(1) == "/dev/null" && FdTarget(2) == "/dev/null";
        _exit(onNull ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Proc, AliveTellsWhetherAProcessExists)
{
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(gone, waitpid(gone, nullptr, 0));

    EXPECT_EQ(1, QKITProcAlive(getpid()));
    EXPECT_EQ(0, QKITProcAlive(gone));
    // Seen from an ordinary user, root's init exists all the same.
    EXPECT_EQ("", InChild([]() -> std::string {
        if (setresuid(65534, 65534, 65534) != 0)
            return "cannot become nobody";
        return QKITProcAlive(1) == 1 ? "" : "init looked dead to another user";
    }));
}

TEST_F(Proc, PidFileReadGivesTheNumberZeroOrMinusOne)
{
    const struct {
        const char *content;  // nullptr: no file
        int result;
    } cases[] = {
        {"1234\n", 1234}, {"77", 77}, {"  42 trailing", 42}, {"", 0}, {"pid\n", 0}, {nullptr, -1},
    };
    for (const auto &c : cases) {
        RemoveTree("/run/test.pid");
        if (c.content != nullptr)
            WriteFile("/run/test.pid", c.content);
        EXPECT_EQ(c.result, QKITProcPidFileRead("/run/test.pid")) << (c.content ? c.content : "(none)");
    }
    EXPECT_EQ(-1, QKITProcPidFileRead(nullptr));
}

TEST_F(Proc, FgetsAndWriteRejectBadArgumentsLeavingErrno)
{
    char buf[16];
    FILE *fp = fopen("/dev/null", "r");
    ASSERT_NE(nullptr, fp);
    const struct {
        char *buf;
        int size;
        FILE *stream;
    } fgetsCases[] = {{nullptr, 16, fp}, {buf, 0, fp}, {buf, -1, fp}, {buf, 16, nullptr}};
    for (const auto &c : fgetsCases) {
        QKITErrSet(0, nullptr, 0);
        errno = 4242;
        EXPECT_EQ(nullptr, QKITProcFgets(c.buf, c.size, c.stream));
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
        EXPECT_EQ(4242, errno);
    }
    // End of file is no error of ours: NULL, errno as it was.
    errno = 4242;
    EXPECT_EQ(nullptr, QKITProcFgets(buf, sizeof(buf), fp));
    EXPECT_EQ(4242, errno);
    fclose(fp);

    const struct {
        int fd;
        const void *buf;
        size_t len;
    } writeCases[] = {{-1, "x", 1}, {1, nullptr, 1}, {1, "x", 0}};
    for (const auto &c : writeCases) {
        QKITErrSet(0, nullptr, 0);
        errno = 4242;
        EXPECT_EQ(-1, QKITProcWrite(c.fd, c.buf, c.len));
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
        EXPECT_EQ(4242, errno);
    }
}

// A timer interrupts every blocked call; at the chosen signal the handler
// makes the next call able to succeed.
int gSignals;
int gSignalThatUnblocks;
bool gUnblockReader;
int gPipe[2] = {-1, -1};

void Unblock(int)
{
    if (++gSignals != gSignalThatUnblocks)
        return;
    if (gUnblockReader) {
        (void)!write(gPipe[1], "line\n", 5);
    } else {
        // The read end is non-blocking: this empties the pipe and stops.
        char buf[4096];
        while (read(gPipe[0], buf, sizeof(buf)) > 0) {
        }
    }
}

class Interrupted : public Proc {
protected:
    void SetUp() override
    {
        Proc::SetUp();
        ASSERT_EQ(0, pipe(gPipe));
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = Unblock;  // no SA_RESTART: blocked calls fail with EINTR
        ASSERT_EQ(0, sigaction(SIGALRM, &sa, nullptr));
    }
    void TearDown() override
    {
        StopTimer();
        signal(SIGALRM, SIG_DFL);
        for (int &fd : gPipe) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
        Proc::TearDown();
    }
    static void StartTimer(bool unblockReader, int signalThatUnblocks)
    {
        gSignals = 0;
        gUnblockReader = unblockReader;
        gSignalThatUnblocks = signalThatUnblocks;
        struct itimerval it = {{0, 50000}, {0, 50000}};
        setitimer(ITIMER_REAL, &it, nullptr);
    }
    static void StopTimer()
    {
        struct itimerval it = {{0, 0}, {0, 0}};
        setitimer(ITIMER_REAL, &it, nullptr);
    }
};

TEST_F(Interrupted, FgetsGivesUpAfterThreeInterruptedCalls)
{
    FILE *fp = fdopen(gPipe[0], "r");
    ASSERT_NE(nullptr, fp);
    const struct {
        int signalThatUnblocks;
        const char *result;
    } cases[] = {{2, "line\n"}, {3, nullptr}};
    for (const auto &c : cases) {
        char buf[16] = "";
        errno = 4242;
        StartTimer(true, c.signalThatUnblocks);
        char *ret = QKITProcFgets(buf, sizeof(buf), fp);
        StopTimer();
        EXPECT_EQ(4242, errno);
        if (c.result == nullptr) {
            EXPECT_EQ(nullptr, ret);
        } else {
            EXPECT_EQ(buf, ret);
            EXPECT_STREQ(c.result, buf);
        }
        // Drop what was written in the last case's third interruption.
        clearerr(fp);
        fcntl(gPipe[0], F_SETFL, O_NONBLOCK);
        while (fgets(buf, sizeof(buf), fp) != nullptr) {
        }
        clearerr(fp);
        fcntl(gPipe[0], F_SETFL, 0);
    }
    fclose(fp);
    gPipe[0] = -1;
}

TEST_F(Interrupted, WriteGivesUpAfterThreeInterruptedCalls)
{
    const struct {
        int signalThatUnblocks;
        ssize_t result;
    } cases[] = {{2, 1}, {3, -1}};
    for (const auto &c : cases) {
        // Fill the pipe so that the next write blocks.
        fcntl(gPipe[1], F_SETFL, O_NONBLOCK);
        char block[4096] = {0};
        while (write(gPipe[1], block, sizeof(block)) > 0) {
        }
        fcntl(gPipe[1], F_SETFL, 0);
        fcntl(gPipe[0], F_SETFL, O_NONBLOCK);  // so the handler's drain ends

        errno = 4242;
        StartTimer(false, c.signalThatUnblocks);
        ssize_t ret = QKITProcWrite(gPipe[1], "x", 1);
        StopTimer();
        EXPECT_EQ(c.result, ret) << "unblocked at signal " << c.signalThatUnblocks;
        EXPECT_EQ(4242, errno);
    }
}

} // namespace
