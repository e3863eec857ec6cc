#include "log_capture.h"

#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>

namespace qirotest {

static const char kLogPath[] = "/dev/log";
static const char kMark[] = "\x01qirotest-log-mark";

static struct sockaddr_un LogAddress()
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", kLogPath);
    return addr;
}

LogCapture::LogCapture()
{
    // syslog(3) keeps its socket open between calls; make it reconnect.
    closelog();
    unlink(kLogPath);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    struct sockaddr_un addr = LogAddress();
    if (bind(fd_, (struct sockaddr *)&addr, sizeof(addr)) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    chmod(kLogPath, 0666);
    thread_ = std::thread(&LogCapture::Loop, this);
}

LogCapture::~LogCapture()
{
    if (thread_.joinable()) {
        char c = 'q';
        (void)!write(wake_[1], &c, 1);
        thread_.join();
    }
    closelog();
    if (fd_ >= 0) {
        close(fd_);
        unlink(kLogPath);
    }
    for (int fd : wake_) {
        if (fd >= 0)
            close(fd);
    }
}

// "<PRI>Mmm dd hh:mm:ss tag[pid]: text" or "<PRI>Mmm dd hh:mm:ss tag: text".
static LogLine Parse(const char *msg, size_t len)
{
    LogLine line{-1, "", ""};
    std::string s(msg, len);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0'))
        s.pop_back();
    size_t pos = 0;
    if (!s.empty() && s[0] == '<') {
        size_t end = s.find('>');
        if (end != std::string::npos) {
            line.priority = atoi(s.substr(1, end - 1).c_str());
            pos = end + 1;
        }
    }
    if (s.size() >= pos + 16 && s[pos + 3] == ' ' && s[pos + 15] == ' ')
        pos += 16;  // time stamp
    size_t colon = s.find(": ", pos);
    if (colon != std::string::npos && s.find(' ', pos) > colon) {
        line.tag = s.substr(pos, colon - pos);
        size_t bracket = line.tag.find('[');
        if (bracket != std::string::npos)
            line.tag.resize(bracket);
        pos = colon + 2;
    }
    line.text = s.substr(pos);
    return line;
}

void LogCapture::Loop()
{
    char buf[65536];
    for (;;) {
        struct pollfd pfd[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (pfd[0].revents & POLLIN) {
            ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mu_);
                if ((size_t)n == sizeof(kMark) - 1 && memcmp(buf, kMark, (size_t)n) == 0)
                    marksSeen_++;
                else
                    lines_.push_back(Parse(buf, (size_t)n));
            }
            continue;
        }
        if (pfd[1].revents & POLLIN)
            return;
    }
}

// A datagram socket keeps order: once our own mark has come through, all
// that was sent before it has been received too.
void LogCapture::Sync()
{
    if (fd_ < 0)
        return;
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return;
    struct sockaddr_un addr = LogAddress();
    unsigned long target;
    {
        std::lock_guard<std::mutex> lock(mu_);
        target = ++marksSent_;
    }
    sendto(s, kMark, sizeof(kMark) - 1, 0, (struct sockaddr *)&addr, sizeof(addr));
    close(s);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (marksSeen_ >= target)
                return;
        }
        usleep(1000);
    }
}

std::vector<LogLine> LogCapture::Lines()
{
    Sync();
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
}

std::vector<LogLine> LogCapture::Find(const std::string &needle, int priority)
{
    std::vector<LogLine> out;
    for (const LogLine &l : Lines()) {
        if (l.text.find(needle) != std::string::npos && (priority < 0 || l.priority == priority))
            out.push_back(l);
    }
    return out;
}

std::string LogCapture::Dump()
{
    std::string out;
    for (const LogLine &l : Lines())
        out += "<" + std::to_string(l.priority) + "> " + l.text + "\n";
    return out;
}

void LogCapture::Clear()
{
    Sync();
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
}

} // namespace qirotest
