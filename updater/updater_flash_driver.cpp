#include "updater.h"

#include <sys/ioctl.h>

namespace {

int FlashDriverIoctl(int fd, unsigned long ulRequest, void *pArg)
{
    return ioctl(fd, ulRequest, pArg);
}

} // namespace

UPDT_FLASH_DRIVER_CALL gpfnUPDTFlashDriverCall = FlashDriverIoctl;
