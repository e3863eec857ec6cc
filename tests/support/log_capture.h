// Capture of the system log inside the sandbox.
//
// A LogCapture owns the datagram socket "/dev/log" while it lives: what any
// process of the sandbox sends through syslog(3) lands here, with its
// priority, until the capture is destroyed. Create it before the code under
// test runs; read the lines after it has finished.
#ifndef QIROTEST_LOG_CAPTURE_H
#define QIROTEST_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qirotest {

struct LogLine {
    int priority;      // facility | severity, as sent
    std::string tag;   // the sender's identity (program name)
    std::string text;  // the message itself
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    bool Ok() const { return fd_ >= 0; }
    // Everything received so far, after all that was sent before the call.
    std::vector<LogLine> Lines();
    // Lines whose text contains needle (any priority when priority < 0).
    std::vector<LogLine> Find(const std::string &needle, int priority = -1);
    bool Contains(const std::string &needle, int priority = -1) { return !Find(needle, priority).empty(); }
    // All texts joined by newlines, for failure messages.
    std::string Dump();
    void Clear();

private:
    void Loop();
    void Sync();

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mu_;
    std::vector<LogLine> lines_;
    unsigned long marksSeen_ = 0;
    unsigned long marksSent_ = 0;
};

} // namespace qirotest

#endif
