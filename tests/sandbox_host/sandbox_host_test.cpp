// The sandbox as seen from the machine: it runs on the host and only reads
// the host's state after starting sandboxes.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs argv by path and waits; *pOut gets its standard output (and its
// standard error too with bStderr), *pPid its pid. The exit status, or -1.
int RunProgram(const std::vector<std::string> &args, std::string *pOut, pid_t *pPid, bool bStderr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        if (bStderr)
            dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    close(fds[0]);
    if (pOut != nullptr)
        *pOut = out;
    if (pPid != nullptr)
        *pPid = pid;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs args in a fresh sandbox; *pOut gets its standard output, *pPid the
// runner's pid.
int RunSandbox(const std::vector<std::string> &args, std::string *pOut = nullptr,
               pid_t *pPid = nullptr, bool bStderr = false)
{
    std::vector<std::string> argv = {QIRO_SANDBOX_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, pOut, pPid, bStderr);
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string Token()
{
    return std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
}

TEST(SandboxHost, WritesDoNotReachTheMachine)
{
    std::string t = Token();
    std::vector<std::string> paths = {"/etc/qiro-probe-" + t, "/tmp/qiro-probe-" + t,
                                      "/var/log/qiro-probe-" + t, "/qiro-probe-" + t,
                                      "/etc.defaults", "/volume1"};
    // /etc.defaults and /volume1 must not exist on the machine to begin with.
    ASSERT_FALSE(Exists("/etc.defaults"));
    ASSERT_FALSE(Exists("/volume1"));
    std::string script;
    for (size_t i = 0; i < 4; i++)
        script += "echo x > " + paths[i] + " && ";
    script += "echo y > /etc.defaults/VERSION && mkdir -p /volume1/a && rm -f /sbin/reboot.bak && "
              "cp /sbin/reboot /sbin/reboot.bak";
    EXPECT_EQ(0, RunSandbox({"/bin/sh", "-c", script}));
    for (const std::string &p : paths)
        EXPECT_FALSE(Exists(p)) << p;
    EXPECT_FALSE(Exists("/sbin/reboot.bak"));
}

TEST(SandboxHost, ExitStatusIsTheCommands)
{
    EXPECT_EQ(0, RunSandbox({"/bin/true"}));
    EXPECT_EQ(3, RunSandbox({"/bin/sh", "-c", "exit 3"}));
    EXPECT_EQ(128 + 9, RunSandbox({"/bin/sh", "-c", "kill -9 $$"}));
    EXPECT_EQ(127, RunSandbox({"/no/such/program"}));
}

TEST(SandboxHost, SemaphoreStaysInside)
{
    std::string out;
    ASSERT_EQ(0, RunSandbox({"/bin/sh", "-c",
                             "ipcmk -S 1 >/dev/null && ipcs -s | awk '$1 ~ /^0x/ {print $1}'"},
                            &out));
    unsigned long key = strtoul(out.c_str(), nullptr, 16);
    ASSERT_NE(0ul, key) << out;
    EXPECT_EQ(-1, semget((key_t)key, 1, 0));
    EXPECT_EQ(ENOENT, errno);
}

TEST(SandboxHost, NoLoopDeviceLeftBehind)
{
    pid_t runner = -1;
    std::string out;
    ASSERT_EQ(0, RunSandbox({"/bin/sh", "-c",
                             "mkdir -p /tmp/m && mount /dev/qiroboot1 /tmp/m && "
                             "cat /sys/block/loop*/loop/backing_file 2>/dev/null; true"},
                            &out, &runner));
    // The sandbox's images carry its runner's pid in their names.
    std::string mine = "/" + std::to_string(runner) + ".";
    ASSERT_NE(std::string::npos, out.find(mine + "qiroboot1")) << out;
    // Auto-clear detaches them once the namespace is gone.
    std::string now;
    for (int i = 0; i < 50; i++) {
        now.clear();
        FILE *p = popen("cat /sys/block/loop*/loop/backing_file 2>/dev/null", "r");
        ASSERT_NE(nullptr, p);
        char line[4096];
        while (fgets(line, sizeof(line), p) != nullptr)
            now += line;
        pclose(p);
        if (now.find(mine) == std::string::npos)
            break;
        usleep(100000);
    }
    EXPECT_EQ(std::string::npos, now.find(mine)) << now;
}

// A test program runs one case in one sandbox. Outside a sandbox it only
// lists its cases (CTest's discovery); inside, a selection of several is
// refused before any of them runs, with the ways to run them.
TEST(SandboxHost, TestProgramsRunOneCasePerSandbox)
{
    const std::string program = QIRO_SANDBOX_TESTS_PROGRAM;
    const std::string oneCase = "--gtest_filter=Sandbox.ApplianceLayoutIsInPlace";
    const std::vector<std::string> bind = {"--bind", QIRO_BUILD_DIR, "--"};
    auto inSandbox = [&](std::vector<std::string> args) {
        args.insert(args.begin(), bind.begin(), bind.end());
        return args;
    };
    const std::string hints[] = {"scripts/sandbox " + program + " --gtest_filter=<Suite>.<Case>",
                                 "ctest --test-dir " QIRO_BUILD_DIR " -R '^sandbox_tests\\.<Suite>\\.'"};
    std::string out;

    EXPECT_EQ(2, RunProgram({program, oneCase}, &out, nullptr, true));
    EXPECT_NE(std::string::npos, out.find("run only inside the appliance sandbox")) << out;
    for (const std::string &hint : hints)
        EXPECT_NE(std::string::npos, out.find(hint)) << out;
    EXPECT_EQ(0, RunProgram({program, "--gtest_list_tests"}, &out, nullptr, true));
    EXPECT_NE(std::string::npos, out.find("ApplianceLayoutIsInPlace")) << out;

    for (const std::string &filter : {std::string("--gtest_filter=*"), std::string("--gtest_filter=Sandbox.*")}) {
        EXPECT_EQ(2, RunSandbox(inSandbox({program, filter}), &out, nullptr, true)) << filter;
        EXPECT_NE(std::string::npos, out.find("cases selected")) << out;
        for (const std::string &hint : hints)
            EXPECT_NE(std::string::npos, out.find(hint)) << out;
        EXPECT_EQ(std::string::npos, out.find("[ RUN")) << out;
    }

    EXPECT_EQ(0, RunSandbox(inSandbox({program, oneCase}), &out, nullptr, true)) << out;
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test.")) << out;
}

} // namespace
