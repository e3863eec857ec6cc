// Record of every line written to the updater's progress file.
//
// "/tmp/update.progress" is rewritten in place, so the file itself only
// shows the last value. A ProgressRecorder replaces it with a FIFO and holds
// its read end: the writer opens it read-write, locks it and writes as it
// does on a plain file, and every line stays, in order, until the recorder
// reads it. Create it before the code under test runs; the pipe holds 64 KiB
// (thousands of lines).
#ifndef QIROTEST_PROGRESS_RECORDER_H
#define QIROTEST_PROGRESS_RECORDER_H

#include <string>
#include <vector>

namespace qirotest {

class ProgressRecorder {
public:
    ProgressRecorder();
    ~ProgressRecorder();
    ProgressRecorder(const ProgressRecorder &) = delete;
    ProgressRecorder &operator=(const ProgressRecorder &) = delete;

    bool Ok() const { return fd_ >= 0; }
    // Every value written so far as "<stage>:<value>", for instance
    // {"A:10", "P:0"}; bytes that do not form a progress line are kept as
    // they are, so that a malformed write shows up in a comparison.
    std::vector<std::string> Values();

private:
    int fd_ = -1;
    std::string written_;
};

} // namespace qirotest

#endif
