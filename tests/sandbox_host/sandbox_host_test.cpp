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

// Runs args in a fresh sandbox; *pOut gets its standard output, *pPid the
// runner's pid.
int RunSandbox(const std::vector<std::string> &args, std::string *pOut = nullptr,
               pid_t *pPid = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(QIRO_SANDBOX_PROGRAM));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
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

} // namespace
