// Platform flags of "/etc.defaults/qiroinfo.conf" and the serial-port setup.
#include "log_capture.h"
#include "qkit.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

using qirotest::FileExists;
using qirotest::LogCapture;
using qirotest::WriteFile;

namespace {

const char *const kConf = "/etc.defaults/qiroinfo.conf";
const char *const kDual = "/tmp/.dualhead";
const char *const kNotDual = "/tmp/.not.dualhead";

// The fixed flags keep their first answer for the life of the process, so
// every case asks them in a fresh child; the child's exit code carries the
// answer (or a bit set of answers).
int AskInChild(const std::function<int()> &ask)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(ask());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int EmmcBoot()
{
    return QKITConfIsYes("support_emmc_boot");
}

// All flags at once, one bit each.
int AllFlags()
{
    return QKITConfIsUsbvarn() | QKITConfIsQvirt6() << 1 | QKITConfSupportRaid() << 2 |
           QKITConfSupportUart2() << 3 | QKITConfSupportDualHead() << 4 | EmmcBoot() << 5;
}

const char *const kAllYes = "usbvarn=yes\nqirobios=qvirt6\nsupportraid=yes\nsupportuart2=yes\n"
                            "support_dual_head=yes\nsupport_emmc_boot=yes\n";

TEST(ConfFlags, ReadTheirKeys)
{
    struct Case {
        std::string conf;
        int (*flag)();
        int answer;
    } cases[] = {
        {"usbvarn=YES\n", QKITConfIsUsbvarn, 1},
        {"usbvarn=Yes\n", QKITConfIsUsbvarn, 1},
        {"usbvarn = \t yes \r\n", QKITConfIsUsbvarn, 1},
        {"usbvarn=\"yes\"\n", QKITConfIsUsbvarn, 1},
        {"usbvarn=yess\n", QKITConfIsUsbvarn, 0},
        {"usbvarn=true\n", QKITConfIsUsbvarn, 0},
        {"usbvarn=\n", QKITConfIsUsbvarn, 0},
        {"usbvarn=no\nusbvarn=yes\n", QKITConfIsUsbvarn, 0}, // the first line decides
        {"usbvarn=yes\nusbvarn=no\n", QKITConfIsUsbvarn, 1},
        {"#usbvarn=yes\n", QKITConfIsUsbvarn, 0},
        {"supportraid=YES\n", QKITConfSupportRaid, 1},
        {"supportraid=0\n", QKITConfSupportRaid, 0},
        {"supportuart2=YES\n", QKITConfSupportUart2, 0},     // case matters here
        {"supportuart2= yes \n", QKITConfSupportUart2, 1},
        {"supportuart2=" + std::string(600, 'y') + "\n", QKITConfSupportUart2, 0},
        {"qirobios=qvirt6\n", QKITConfIsQvirt6, 1},
        {"qirobios = \"qvirt6\"\n", QKITConfIsQvirt6, 1},
        {"qirobios=qvirt64\n", QKITConfIsQvirt6, 0},
        {"qirobios=QVIRT6\n", QKITConfIsQvirt6, 0},
        {"qirobios=qvirt6qvirt6qvirt\n", QKITConfIsQvirt6, 0}, // 16 characters
        {"support_emmc_boot=yEs\n", EmmcBoot, 1},
        {"support_emmc_boot=yesss\n", EmmcBoot, 0},           // too long for its buffer
        {"support_dual_head=Yes\n", QKITConfSupportDualHead, 1},
        {"support_dual_head=no\n", QKITConfSupportDualHead, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        ASSERT_TRUE(WriteFile(kConf, c.conf));
        unlink(kDual);
        unlink(kNotDual);
        EXPECT_EQ(c.answer, AskInChild(c.flag));
    }
    EXPECT_EQ(0, QKITConfIsYes(nullptr));
}

TEST(ConfFlags, WithoutSettingsFileEveryFlagIsNo)
{
    EXPECT_EQ(0, AskInChild(AllFlags));
    EXPECT_TRUE(FileExists(kNotDual));
    EXPECT_FALSE(FileExists(kDual));
}

TEST(ConfFlags, FirstAnswerIsKeptForTheProcess)
{
    // Answers yes, then the file says no: the cached flags stay, the
    // general yes-test reads the file again.
    EXPECT_EQ(0x1F, AskInChild([] {
                  if (!WriteFile(kConf, kAllYes) || AllFlags() != 0x3F)
                      return 0x80;
                  WriteFile(kConf, "support_emmc_boot=no\n");
                  unlink(kDual);
                  return AllFlags();
              }));
    // A failed first lookup (no file yet) stays 0 as well.
    unlink(kConf);
    unlink(kNotDual);
    EXPECT_EQ(0x20, AskInChild([] {
                  if (AllFlags() != 0)
                      return 0x80;
                  WriteFile(kConf, kAllYes);
                  unlink(kNotDual);
                  return AllFlags();
              }));
}

TEST(ConfFlags, DualHeadPrefersAndLeavesMarkers)
{
    struct Case {
        const char *what;
        bool dual, notDual;     // markers before
        const char *conf;       // NULL: no settings file
        int answer;
        bool dualAfter, notDualAfter;
    } cases[] = {
        {"marker wins over the file", true, false, "support_dual_head=no\n", 1, true, false},
        {"both markers: dual wins", true, true, "support_dual_head=no\n", 1, true, true},
        {"not-dual marker", false, true, "support_dual_head=yes\n", 0, false, true},
        {"from the file, yes", false, false, "support_dual_head=YES\n", 1, true, false},
        {"from the file, key missing", false, false, "other=yes\n", 0, false, true},
        {"no file", false, false, nullptr, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kDual);
        unlink(kNotDual);
        unlink(kConf);
        ASSERT_TRUE(!c.dual || WriteFile(kDual, ""));
        ASSERT_TRUE(!c.notDual || WriteFile(kNotDual, ""));
        ASSERT_TRUE(!c.conf || WriteFile(kConf, c.conf));
        EXPECT_EQ(c.answer, AskInChild(QKITConfSupportDualHead));
        EXPECT_EQ(c.dualAfter, FileExists(kDual));
        EXPECT_EQ(c.notDualAfter, FileExists(kNotDual));
    }
}

TEST(ConfFlags, DualHeadAnswerStandsWhenTheMarkerCannotBeMade)
{
    ASSERT_TRUE(WriteFile(kConf, "support_dual_head=yes\n"));
    ASSERT_TRUE(qirotest::MountFs("tmpfs", "/tmp", "tmpfs", MS_RDONLY));
    LogCapture log;
    ASSERT_TRUE(log.Ok());
    EXPECT_EQ(1, AskInChild(QKITConfSupportDualHead));
    auto lines = log.Find("Failed to touch '/tmp/.dualhead'");
    ASSERT_EQ(1u, lines.size()) << log.Dump();
    EXPECT_EQ(LOG_ERR, lines[0].priority & LOG_PRIMASK);
    EXPECT_EQ(0u, lines[0].text.find("conf_flags.cpp:"));
}

TEST(UartSetup, SetsTheLineOfAPseudoTerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    int fd = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);

    // Start from settings that differ in every field the setup touches.
    struct termios before;
    ASSERT_EQ(0, tcgetattr(fd, &before));
    cfsetispeed(&before, B38400);
    cfsetospeed(&before, B38400);
    before.c_cflag = (before.c_cflag & ~(tcflag_t)(CSIZE | CLOCAL)) | CS7 | CSTOPB | PARENB | CRTSCTS;
    before.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    before.c_iflag = ICRNL | IXON | IGNBRK;
    before.c_oflag = OPOST | ONLCR;
    before.c_cc[VMIN] = 5;
    before.c_cc[VTIME] = 3;
    ASSERT_EQ(0, tcsetattr(fd, TCSANOW, &before));
    ASSERT_EQ(0, tcgetattr(fd, &before));
    // A pseudo-terminal always keeps 8 bits without parity; the rest sticks.
    ASSERT_EQ((tcflag_t)(CSTOPB | CRTSCTS), before.c_cflag & (CSTOPB | CRTSCTS | CLOCAL));
    ASSERT_EQ(B38400, cfgetospeed(&before));

    EXPECT_EQ(0, QKITUartSetup(fd));
    struct termios after;
    ASSERT_EQ(0, tcgetattr(fd, &after));
    EXPECT_EQ(B9600, cfgetispeed(&after));
    EXPECT_EQ(B9600, cfgetospeed(&after));
    EXPECT_EQ((tcflag_t)CS8, after.c_cflag & CSIZE);
    EXPECT_EQ(0u, after.c_cflag & (CSTOPB | PARENB | CRTSCTS));
    EXPECT_EQ((tcflag_t)(CREAD | CLOCAL), after.c_cflag & (CREAD | CLOCAL));
    EXPECT_EQ(0u, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(0, memcmp(before.c_cc, after.c_cc, sizeof(after.c_cc)));
    close(fd);
    close(master);
}

TEST(UartSetup, AcceptsAnyDescriptorButANegativeOne)
{
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    int file = open("/tmp/not-a-tty", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    struct Case {
        int fd;
        int result;
    } cases[] = {{pipefd[0], 0}, {file, 0}, {1000, 0}, {-1, -1}, {INT_MIN, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(c.result, QKITUartSetup(c.fd)) << c.fd;
    close(pipefd[0]);
    close(pipefd[1]);
    close(file);
}

} // namespace
