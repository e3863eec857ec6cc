#include "serial_line.h"

#include "sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace qirotest {

SerialLine::SerialLine(const std::string &port) : port_(port)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0) {
        close(master);
        return;
    }
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    size_t slash = port.rfind('/');
    if (slash != std::string::npos && slash > 0)
        MakeDirs(port.substr(0, slash));
    unlink(port.c_str());
    if (slave_ < 0 || symlink(name, port.c_str()) != 0) {
        close(master);
        return;
    }
    // The test reads bytes exactly as sent.
    struct termios tio;
    if (tcgetattr(master, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
    }
    stop_ = eventfd(0, EFD_CLOEXEC);
    master_ = master;
    thread_ = std::thread(&SerialLine::Loop, this);
}

SerialLine::~SerialLine()
{
    if (master_ >= 0) {
        uint64_t one = 1;
        if (write(stop_, &one, sizeof(one)) != (ssize_t)sizeof(one))
            abort();
        thread_.join();
        close(stop_);
        close(master_);
        unlink(port_.c_str());
    }
    if (slave_ >= 0)
        close(slave_);
}

void SerialLine::Loop()
{
    while (WaitReadable(master_, stop_)) {
        char buf[256];
        ssize_t n = read(master_, buf, sizeof(buf));
        if (n <= 0)
            continue;
        std::lock_guard<std::mutex> lock(mu_);
        chunks_.push_back(Chunk{Clock::now(), std::string(buf, (size_t)n)});
    }
}

std::vector<SerialLine::Chunk> SerialLine::WaitFor(size_t cbMin, std::chrono::milliseconds timeout)
{
    Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            size_t cb = 0;
            for (const Chunk &c : chunks_)
                cb += c.bytes.size();
            if (cb >= cbMin || Clock::now() >= end)
                return chunks_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string SerialLine::Received()
{
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    for (const Chunk &c : chunks_)
        all += c.bytes;
    return all;
}

} // namespace qirotest
