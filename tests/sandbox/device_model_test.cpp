// The device model and the serial line that stand in for the appliance's
// character devices: requests really pass through the kernel.
#include "device_model.h"
#include "sandbox.h"
#include "serial_line.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace qirotest;

namespace {

struct Record {
    int64_t a;
    char text[24];
};

TEST(DeviceModel, CarriesIoctlBytesBothWays)
{
    DeviceModel model;
    ASSERT_TRUE(model.Ok());
    ASSERT_TRUE(model.AddNode("/dev/qirotest"));
    const unsigned long kReq = _IOWR('Q', 7, Record);
    model.SetAnswer("/dev/qirotest", [](uint32_t code, const std::string &, std::string *pOut) {
        if (code != kReq)
            return -EINVAL;
        (*pOut)[8] = 'Z';
        return 5;
    });

    int fd = open("/dev/qirotest", O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    Record rec = {42, "hello"};
    EXPECT_EQ(5, ioctl(fd, kReq, &rec));
    EXPECT_EQ(std::string("Zello"), rec.text);
    EXPECT_EQ(-1, ioctl(fd, _IOR('Q', 8, int), &rec.a));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ("/dev/qirotest", model.DeviceOf(fd));
    close(fd);

    std::vector<DeviceRequest> reqs = model.Requests("/dev/qirotest");
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ(kReq, reqs[0].code);
    ASSERT_EQ(sizeof(Record), reqs[0].bytes.size());
    EXPECT_EQ(std::string("hello"), reqs[0].bytes.c_str() + 8);
    EXPECT_EQ("", reqs[1].bytes);  // a read-only request hands nothing in
}

TEST(DeviceModel, NodeKeepsItsSizeLikeADevice)
{
    DeviceModel model;
    ASSERT_TRUE(model.AddNode("/dev/mtd3", 8));
    model.SetData("/dev/mtd3", "ABCDEFGH");
    // dd truncates a regular output file; the device keeps its size.
    ASSERT_EQ(0, RunExitCode({"/bin/sh", "-c", "printf xy | /bin/dd of=/dev/mtd3 2>/dev/null"}));
    EXPECT_EQ("xyCDEFGH", model.Data("/dev/mtd3"));
    EXPECT_NE(0, RunExitCode({"/bin/sh", "-c", "printf 0123456789 | /bin/dd of=/dev/mtd3 2>/dev/null"}));
    EXPECT_EQ("01234567", model.Data("/dev/mtd3"));
    EXPECT_EQ("01234567", ReadFile("/dev/mtd3"));
}

TEST(SerialLine, TestReadsWhatAProgramWritesToThePort)
{
    SerialLine line;
    ASSERT_TRUE(line.Ok());
    int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, write(fd, "LA1", 3));
    close(fd);
    line.WaitFor(3, std::chrono::seconds(5));
    EXPECT_EQ("LA1", line.Received());
}

} // namespace
