// Hardware commands and the power-on schedule: what reaches the BIOS device
// (served by the device model) and the second serial line (a pseudo-terminal).
#include "qirosystem.h"

#include "device_model.h"
#include "log_capture.h"
#include "sandbox.h"
#include "serial_line.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

using namespace qirotest;
using std::chrono::milliseconds;

namespace {

const uint32_t kHwCommandRequest = 0xC0904B01;
const uint32_t kScheduleRequest = 0xC1344B13;
const char kBios[] = "/dev/qirobios";

struct HwCommandRecord {
    int64_t command;
    int64_t length;
    char data[128];
};

// The BIOS device, answering every request with the result the test sets.
class Bios {
public:
    Bios()
    {
        model_.AddNode(kBios);
        model_.SetAnswer(kBios, [this](uint32_t code, const std::string &, std::string *pOut) {
            if (writesBack)
                pOut->assign(pOut->size(), '\x5A');
            return code == kScheduleRequest ? scheduleResult : commandResult;
        });
    }
    std::vector<DeviceRequest> Requests() { return model_.Requests(kBios); }
    std::vector<HwCommandRecord> Commands() { return model_.Records<HwCommandRecord>(kBios, kHwCommandRequest); }
    std::vector<AUTO_POWER_ON> Schedules() { return model_.Records<AUTO_POWER_ON>(kBios, kScheduleRequest); }

    int commandResult = 0;
    int scheduleResult = 0;
    // The device hands every record back filled with other bytes.
    bool writesBack = false;

private:
    DeviceModel model_;
};

void SetTimeZone(const char *tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

AUTO_POWER_ON Schedule(int enabled, std::vector<AUTO_POWER_ON_ENTRY> entries)
{
    AUTO_POWER_ON s;
    memset(&s, 0, sizeof(s));
    s.enabled = enabled;
    s.count = (int)entries.size();
    for (size_t i = 0; i < entries.size(); i++)
        s.entries[i] = entries[i];
    return s;
}

TEST(HwCommand, BiosRequestCarriesCodeLengthAndData)
{
    Bios bios;
    const std::string longData(200, 'x');
    struct Case {
        int command;
        int cbData;
        const char *data;
        std::string wantData;
    } cases[] = {
        {0x5700, 0, nullptr, ""},
        {0x1234, 5, "hello", "hello"},
        {0x1234, 3, "hello", "hel"},
        {0x1234, 6, "ab\0cd", "ab"},  // copied as a string
        {0x0BAD, 200, longData.c_str(), std::string(127, 'x')},
    };
    for (const Case &c : cases) {
        size_t before = bios.Commands().size();
        EXPECT_EQ(0, QIROHwCommandSend(c.command, c.cbData, c.data)) << c.command;
        std::vector<HwCommandRecord> sent = bios.Commands();
        ASSERT_EQ(before + 1, sent.size());
        EXPECT_EQ(c.command, sent.back().command);
        EXPECT_EQ(c.cbData, sent.back().length);
        std::string want = c.wantData;
        want.resize(sizeof(sent.back().data), '\0');
        EXPECT_EQ(want, std::string(sent.back().data, sizeof(sent.back().data))) << c.command;
    }

    // Refused or skipped before the device is asked.
    size_t before = bios.Requests().size();
    EXPECT_EQ(-1, QIROHwCommandSend(0x1234, 4, nullptr));
    EXPECT_EQ(0, QIROHwCommandSend(0x1234, -1, "x"));
    EXPECT_EQ(before, bios.Requests().size());

    bios.commandResult = -EIO;
    EXPECT_EQ(-1, QIROHwCommandSend(0x5700, 0, nullptr));
}

TEST(HwCommand, MissingBiosDeviceFails)
{
    EXPECT_EQ(-1, QIROBiosOpen());
    EXPECT_EQ(-1, QIROHwCommandSend(0x5700, 0, nullptr));
    AUTO_POWER_ON s = Schedule(1, {{0, 12, 0x7F}});
    EXPECT_EQ(-1, QIROExternalAutoPowerOnHwSet(&s));
}

TEST(AutoPowerOn, LocalTimesReachTheControllerInUtc)
{
    Bios bios;
    struct Case {
        const char *tz;
        AUTO_POWER_ON_ENTRY local;
        AUTO_POWER_ON_ENTRY utc;
    } cases[] = {
        {"QRO-8", {30, 6, 0x01}, {30, 22, 0x40}},    // UTC+8: the day before
        {"QRO-8", {0, 12, 0x7F}, {0, 4, 0x7F}},      // every day stays every day
        {"QRO-8", {0, 7, 0x7F}, {0, 23, 0x7F}},
        {"QRO5", {15, 21, 0x40}, {15, 2, 0x01}},     // UTC-5: the day after
        {"QRO5", {15, 21, 0x7F}, {15, 2, 0x7F}},
        {"QRO-5:30", {10, 5, 0x01}, {40, 23, 0x40}}, // UTC+5:30
        {"QRO-5:30", {45, 10, 0x05}, {15, 5, 0x05}},
        {"QRO+3:45", {30, 22, 0x22}, {15, 2, 0x44}},  // UTC-3:45, minutes carry
        // Daylight saving time in force all year, standard time UTC+1.
        {"QRO-1QRS,0/0,J365/25", {0, 12, 0x08}, {0, 10, 0x08}},
        {"QRO-1QRS,0/0,J365/25", {30, 1, 0x01}, {30, 23, 0x40}},
    };
    for (const Case &c : cases) {
        SetTimeZone(c.tz);
        // A second entry shows that each entry is converted on its own.
        AUTO_POWER_ON in = Schedule(1, {c.local, {0, 12, 0x7F}});
        in.entries[2] = {59, 23, 0x7F};  // past count: not sent
        ASSERT_EQ(0, QIROExternalAutoPowerOnHwSet(&in)) << c.tz;
        AUTO_POWER_ON out = bios.Schedules().back();
        EXPECT_EQ(2, out.count);
        EXPECT_EQ(1, out.enabled);
        const AUTO_POWER_ON_ENTRY &got = out.entries[0];
        EXPECT_EQ(c.utc.hour, got.hour) << c.tz << " " << (int)c.local.hour << ":" << (int)c.local.minute;
        EXPECT_EQ(c.utc.minute, got.minute) << c.tz;
        EXPECT_EQ(c.utc.weekdayMask, got.weekdayMask) << c.tz;
        EXPECT_EQ(0x7F, out.entries[1].weekdayMask);
        EXPECT_EQ(0, out.entries[2].hour + out.entries[2].minute + out.entries[2].weekdayMask);
        // Then the controller is told that automatic power-on is set.
        ASSERT_EQ(kHwCommandRequest, bios.Requests().back().code);
        EXPECT_EQ(QIRO_HW_CMD_AUTO_POWER_ON_SET, bios.Commands().back().command);
    }
}

TEST(AutoPowerOn, DisabledScheduleGoesUnchangedAndClears)
{
    Bios bios;
    SetTimeZone("QRO-8");
    AUTO_POWER_ON in = Schedule(0, {{30, 6, 0x01}, {0, 0, 0x7F}});
    in.entries[5] = {1, 2, 3};
    ASSERT_EQ(0, QIROExternalAutoPowerOnHwSet(&in));
    ASSERT_EQ(1u, bios.Schedules().size());
    AUTO_POWER_ON out = bios.Schedules()[0];
    EXPECT_EQ(0, memcmp(&in, &out, sizeof(in)));
    EXPECT_EQ(QIRO_HW_CMD_AUTO_POWER_ON_CLEAR, bios.Commands().back().command);
}

TEST(AutoPowerOn, DeviceWritingTheRecordBackLeavesTheCallersAlone)
{
    Bios bios;
    bios.writesBack = true;
    SetTimeZone("QRO-8");
    for (int enabled : {0, 1}) {
        const AUTO_POWER_ON in = Schedule(enabled, {{30, 6, 0x01}, {0, 0, 0x7F}});
        AUTO_POWER_ON caller = in;
        ASSERT_EQ(0, QIROExternalAutoPowerOnHwSet(&caller)) << enabled;
        EXPECT_EQ(0, memcmp(&in, &caller, sizeof(in))) << enabled;
        // The device did get the record it then overwrote.
        ASSERT_FALSE(bios.Schedules().empty());
        EXPECT_EQ(enabled, bios.Schedules().back().enabled);
    }
}

TEST(AutoPowerOn, RefusesWhatDoesNotFitTheRecord)
{
    Bios bios;
    AUTO_POWER_ON tooMany = Schedule(1, {});
    tooMany.count = AUTO_POWER_ON_MAX_ENTRIES + 1;
    AUTO_POWER_ON badHour = Schedule(1, {{0, 1, 1}, {0, 24, 1}});
    AUTO_POWER_ON badMinute = Schedule(0, {{60, 1, 1}});
    const AUTO_POWER_ON *refused[] = {nullptr, &tooMany, &badHour, &badMinute};
    for (const AUTO_POWER_ON *p : refused) {
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(-1, QIROExternalAutoPowerOnHwSet(p));
        EXPECT_EQ(QKIT_ERR_BAD_PARAMETERS, QKITErrGet());
        EXPECT_STREQ("external/external_auto_power_on_hw_set.cpp", QKITErrFileGet());
    }
    EXPECT_TRUE(bios.Requests().empty());

    // A full record is fine, and so is a count of 0 or less.
    AUTO_POWER_ON full = Schedule(1, {});
    full.count = AUTO_POWER_ON_MAX_ENTRIES;
    EXPECT_EQ(0, QIROExternalAutoPowerOnHwSet(&full));
    AUTO_POWER_ON none = Schedule(1, {});
    none.count = -3;
    EXPECT_EQ(0, QIROExternalAutoPowerOnHwSet(&none));
}

TEST(AutoPowerOn, ScheduleRequestFailureStopsButCommandFailureDoesNot)
{
    Bios bios;
    AUTO_POWER_ON s = Schedule(1, {{0, 12, 0x7F}});
    bios.scheduleResult = -EIO;
    EXPECT_EQ(-1, QIROExternalAutoPowerOnHwSet(&s));
    EXPECT_TRUE(bios.Commands().empty());

    bios.scheduleResult = 0;
    bios.commandResult = -EIO;
    EXPECT_EQ(0, QIROExternalAutoPowerOnHwSet(&s));
    EXPECT_EQ(1u, bios.Commands().size());
}

// Platforms with a second serial line to the controller.
class SerialPlatform : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(WriteFile("/etc.defaults/qiroinfo.conf", "supportuart2=\"yes\"\n")); }
};

TEST_F(SerialPlatform, CommandsGoAsTheirBytes)
{
    SerialLine line;
    ASSERT_TRUE(line.Ok());
    struct Case {
        int command;
        std::string bytes;
    } cases[] = {
        {0x4002, "4"},   {0x5100, "B"},   {0x5201, ":"},      {0x5205, "LA1"}, {0x5207, "LA3"},
        {0x5400, "1"},   {0x5700, "s"},   {0x5701, "r"},      {0x5801, "t"},
        {0x0812, "8"},   {0x1000, "8"},   {0x0901, ";"},      {0x11FF, ";"},
        {0x1234, std::string(1, '\0')},   {0x5208, std::string(1, '\0')},
    };
    std::string want;
    for (const Case &c : cases) {
        // The data plays no part on the serial line.
        EXPECT_EQ(0, QIROHwCommandSend(c.command, 3, "xyz")) << std::hex << c.command;
        want += c.bytes;
        line.WaitFor(want.size(), milliseconds(3000));
        EXPECT_EQ(want, line.Received()) << std::hex << c.command;
    }
    EXPECT_EQ(0, QIROHwCommandSend(0x5700, -1, "x"));
    EXPECT_EQ(-1, QIROHwCommandSend(0x5700, 1, nullptr));
    line.WaitFor(want.size() + 1, milliseconds(300));
    EXPECT_EQ(want, line.Received());
}

TEST_F(SerialPlatform, SomeCommandsWaitBeforeTheirByte)
{
    SerialLine line;
    ASSERT_TRUE(line.Ok());
    struct Case {
        int command;
        const char *byte;
        milliseconds pause;
    } cases[] = {{0x5301, "3", milliseconds(1200)}, {0x5302, "2", milliseconds(600)}};
    size_t seen = 0;
    for (const Case &c : cases) {
        SerialLine::Clock::time_point start = SerialLine::Clock::now();
        EXPECT_EQ(0, QIROHwCommandSend(c.command, 0, nullptr));
        std::vector<SerialLine::Chunk> chunks = line.WaitFor(seen + 1, milliseconds(3000));
        ASSERT_EQ(seen + 1, chunks.size());
        EXPECT_EQ(c.byte, chunks.back().bytes);
        EXPECT_GE(chunks.back().at - start, c.pause) << c.byte;
        seen = chunks.size();
    }
}

TEST_F(SerialPlatform, CommandSetsTheLineTo9600Baud8N1)
{
    SerialLine line;
    ASSERT_TRUE(line.Ok());
    // Start from another speed, two stop bits, flow control and a cooked
    // line.
    int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct termios tio;
    ASSERT_EQ(0, tcgetattr(fd, &tio));
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    tio.c_cflag |= CSTOPB | CRTSCTS;
    tio.c_lflag |= ICANON | ECHO | ISIG;
    ASSERT_EQ(0, tcsetattr(fd, TCSANOW, &tio));

    EXPECT_EQ(0, QIROHwCommandSend(0x5700, 0, nullptr));
    ASSERT_EQ(0, tcgetattr(fd, &tio));
    close(fd);
    EXPECT_EQ(B9600, cfgetispeed(&tio));
    EXPECT_EQ(B9600, cfgetospeed(&tio));
    EXPECT_EQ((tcflag_t)CS8, tio.c_cflag & CSIZE);
    EXPECT_EQ(0u, tio.c_cflag & (CSTOPB | PARENB | CRTSCTS));
    EXPECT_EQ(0u, tio.c_lflag);
    line.WaitFor(1, milliseconds(3000));
    EXPECT_EQ("s", line.Received());
}

// A port that takes fewer bytes than sent, or none: the device model stands
// in for the port, with room for only so many bytes.
TEST_F(SerialPlatform, PartialWriteCountsAsSentAndNoneFailsWithItsMessage)
{
    const struct {
        size_t room;
        int command;
        int result;
        const char *taken;
        bool logged;
    } cases[] = {
        {1, 0x5205, 0, "L", false},   // one byte of "LA1"
        {2, 0x5207, 0, "LA", false},
        {3, 0x5206, 0, "LA2", false},
        {0, 0x5700, -1, "", true},
    };
    for (const auto &c : cases) {
        DeviceModel port;
        ASSERT_TRUE(port.AddNode("/dev/ttyS1", c.room));
        LogCapture log;
        ASSERT_TRUE(log.Ok());
        EXPECT_EQ(c.result, QIROHwCommandSend(c.command, 0, nullptr)) << c.room;
        EXPECT_EQ(std::string(c.taken), port.Data("/dev/ttyS1")) << c.room;
        std::vector<LogLine> lines = log.Find("write to uart2 error, error=(", LOG_USER | LOG_ERR);
        ASSERT_EQ(c.logged ? 1u : 0u, lines.size()) << log.Dump();
        if (c.logged) {
            // The number and its text belong together.
            int err = atoi(lines[0].text.c_str() + strlen("write to uart2 error, error=("));
            EXPECT_EQ("write to uart2 error, error=(" + std::to_string(err) + ")" + strerror(err), lines[0].text);
        }
    }
}

TEST_F(SerialPlatform, MissingPortFailsWithItsMessage)
{
    LogCapture log;
    EXPECT_EQ(-1, QIROHwCommandSend(0x5700, 0, nullptr));
    EXPECT_TRUE(log.Contains("open uart2 error, error=(2)No such file or directory", LOG_USER | LOG_ERR))
        << log.Dump();
}

TEST_F(SerialPlatform, ScheduleGoesToTheBiosAndItsCommandToTheLine)
{
    Bios bios;
    SerialLine line;
    SetTimeZone("UTC0");
    AUTO_POWER_ON s = Schedule(1, {{5, 4, 0x03}});
    ASSERT_EQ(0, QIROExternalAutoPowerOnHwSet(&s));
    ASSERT_EQ(1u, bios.Schedules().size());
    EXPECT_EQ(0, memcmp(&s, &bios.Schedules()[0], sizeof(s)));
    EXPECT_TRUE(bios.Commands().empty());
    line.WaitFor(1, milliseconds(3000));
    EXPECT_EQ("s", line.Received());
}

} // namespace
