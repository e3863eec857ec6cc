// A serial line for tests inside the sandbox: a pseudo-terminal whose slave
// side is put in place at the port's path ("/dev/ttyS1"), so the program
// opens, sets up and writes a real terminal. The test reads the other end:
// every chunk of bytes with the moment it arrived.
#ifndef QIROTEST_SERIAL_LINE_H
#define QIROTEST_SERIAL_LINE_H

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qirotest {

class SerialLine {
public:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point at;
        std::string bytes;
    };

    explicit SerialLine(const std::string &port = "/dev/ttyS1");
    ~SerialLine();
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    bool Ok() const { return master_ >= 0; }
    // Waits until at least cbMin bytes arrived in all, or the timeout passed;
    // returns every chunk so far.
    std::vector<Chunk> WaitFor(size_t cbMin, std::chrono::milliseconds timeout);
    // All bytes so far, joined.
    std::string Received();

private:
    void Loop();

    std::string port_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the line never hangs up between calls
    int stop_ = -1;
    std::thread thread_;
    std::mutex mu_;
    std::vector<Chunk> chunks_;
};

} // namespace qirotest

#endif
