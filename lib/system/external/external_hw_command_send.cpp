#include "qirosystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The BIOS device's hardware command record.
struct HW_COMMAND_REQUEST {
    int64_t command;
    int64_t length;
    char data[128];
};
static_assert(sizeof(HW_COMMAND_REQUEST) == 144, "the BIOS device takes 144 bytes");

const unsigned long kHwCommandRequest = 0xC0904B01; /* _IOWR('K', 1, 144) */

// The bytes that stand for a command on the serial line, and the pause the
// controller needs before some of them.
struct SERIAL_COMMAND {
    int command;
    const char *bytes;
    useconds_t pause;
};

const SERIAL_COMMAND kSerialCommands[] = {
    {0x4002, "4", 0},         {0x4003, "5", 0},        {0x5100, "B", 0},   {0x5101, "@", 0},
    {0x5102, "A", 0},         {0x5200, "8", 0},        {0x5201, ":", 0},   {0x5202, ";", 0},
    {0x5203, "7", 0},         {0x5204, "9", 0},        {0x5205, "LA1", 0}, {0x5206, "LA2", 0},
    {0x5207, "LA3", 0},       {0x5301, "3", 1200000},  {0x5302, "2", 600000},
    {0x5400, "1", 0},         {0x5500, "q", 0},        {0x5600, "p", 0},   {0x5700, "s", 0},
    {0x5701, "r", 0},         {0x5800, "u", 0},        {0x5801, "t", 0},
};

// Codes outside the table go by their command group (bits 8-15).
void SerialBytes(int command, const char **pBytes, size_t *pcb, useconds_t *pPause)
{
    *pPause = 0;
    for (const SERIAL_COMMAND &c : kSerialCommands) {
        if (c.command == command) {
            *pBytes = c.bytes;
            *pcb = strlen(c.bytes);
            *pPause = c.pause;
            return;
        }
    }
    int group = (command >> 8) & 0xFF;
    *pcb = 1;
    if (group == 0x08 || group == 0x10)
        *pBytes = "8";
    else if (group == 0x09 || group == 0x11)
        *pBytes = ";";
    else
        *pBytes = "";  // its terminating NUL is the byte sent
}

int SendThroughBios(int command, int cbData, const char *szData)
{
    HW_COMMAND_REQUEST req;
    memset(&req, 0, sizeof(req));
    req.command = command;
    req.length = cbData;
    if (szData != NULL)
        strncpy(req.data, szData, cbData < 127 ? (size_t)cbData : 127);
    req.data[sizeof(req.data) - 1] = '\0';

    int fd = QIROBiosOpen();
    if (fd < 0)
        return -1;
    int ret = ioctl(fd, kHwCommandRequest, &req);
    close(fd);
    return ret;
}

int SendThroughSerial(int command)
{
    const char *bytes;
    size_t cb;
    useconds_t pause;
    SerialBytes(command, &bytes, &cb, &pause);
    if (pause > 0)
        usleep(pause);

    int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY);
    if (fd < 0) {
        syslog(LOG_ERR, "open uart2 error, error=(%d)%s", errno, strerror(errno));
        return -1;
    }
    if (QKITUartSetup(fd) < 0) {
        close(fd);
        return -1;
    }
    int ret = 0;
    if (QKITProcWrite(fd, bytes, cb) <= 0) {
        syslog(LOG_ERR, "write to uart2 error, error=(%d)%s", errno, strerror(errno));
        ret = -1;
    }
    close(fd);
    return ret;
}

} // namespace

int QIROHwCommandSend(int command, int cbData, const char *szData)
{
    if (cbData != 0 && szData == NULL)
        return -1;
    if (cbData < 0)
        return 0;
    if (!QKITConfSupportUart2())
        return SendThroughBios(command, cbData, szData);
    return SendThroughSerial(command);
}
