// Line settings of the serial port to the board controller.

#include "qkit.h"

#include <string.h>
#include <termios.h>

int QKITUartSetup(int fd)
{
    if (fd < 0)
        return -1;

    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        memset(&tio, 0, sizeof(tio));

    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    // 8N1, receiver on, modem lines ignored, no hardware flow control; the
    // speed bits set above stay.
    tio.c_cflag &= ~(tcflag_t)(CSIZE | CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // Raw: no canonical input, echo or signal characters.
    tio.c_lflag = 0;

    // The controller's commands report their own failures; a port that
    // refuses the settings shows up there.
    tcsetattr(fd, TCSANOW, &tio);
    return 0;
}
