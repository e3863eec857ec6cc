// Record of every line written to the updater's progress file.
//
// "/tmp/update.progress" is rewritten in place, so the file itself only
// shows the last value. A ProgressRecorder serves it as a regular file from
// a small FUSE file system (see DeviceModel), bound over the path: the
// writer opens, locks and writes it as it does any plain file, and every
// write is kept, in order. Create it before the code under test runs.
#ifndef QIROTEST_PROGRESS_RECORDER_H
#define QIROTEST_PROGRESS_RECORDER_H

#include "device_model.h"

#include <string>
#include <vector>

namespace qirotest {

class ProgressRecorder {
public:
    ProgressRecorder();
    ProgressRecorder(const ProgressRecorder &) = delete;
    ProgressRecorder &operator=(const ProgressRecorder &) = delete;

    bool Ok() const { return ok_; }
    // Every value written so far as "<stage>:<value>", for instance
    // {"A:10", "P:0"}; bytes that do not form a progress line are kept as
    // they are, so that a malformed write shows up in a comparison.
    std::vector<std::string> Values();

private:
    DeviceModel model_;
    bool ok_ = false;
};

} // namespace qirotest

#endif
