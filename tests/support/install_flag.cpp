#include "install_flag.h"

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qirotest {

static const char kInstallFlagPath[] = "/proc/sys/kernel/qiro_install_flag";

InstallFlagRecorder::InstallFlagRecorder()
{
    unlink(kInstallFlagPath);
    if (mkfifo(kInstallFlagPath, 0644) != 0)
        return;
    // Non-blocking: opening does not wait for a writer, and reading an
    // empty FIFO returns at once. Holding this end keeps written bytes.
    fd_ = open(kInstallFlagPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

InstallFlagRecorder::~InstallFlagRecorder()
{
    if (fd_ >= 0)
        close(fd_);
}

std::string InstallFlagRecorder::Written()
{
    char buf[256];
    ssize_t n;
    while (fd_ >= 0 && ((n = read(fd_, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0)
            written_.append(buf, (size_t)n);
    }
    return written_;
}

int InstallFlagRecorder::Count()
{
    const std::string written = Written();
    return (int)std::count(written.begin(), written.end(), '1') -
           (int)std::count(written.begin(), written.end(), '0');
}

} // namespace qirotest
