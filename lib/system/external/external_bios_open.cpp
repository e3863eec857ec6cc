#include "qirosystem.h"

#include <fcntl.h>

int QIROBiosOpen(void)
{
    return open("/dev/qirobios", O_RDWR);
}
