// Record of the kernel's install-flag count inside the sandbox.
//
// On the appliance "/proc/sys/kernel/qiro_install_flag" is a reference
// count: writing "1" raises it, "0" lowers it. The sandbox has a plain file
// there. An InstallFlagRecorder replaces it with a FIFO and holds its read
// end, so that every byte written by any process of the sandbox is kept, in
// order, until the recorder reads it. Create it before the code under test
// runs.
#ifndef QIROTEST_INSTALL_FLAG_H
#define QIROTEST_INSTALL_FLAG_H

#include <string>

namespace qirotest {

class InstallFlagRecorder {
public:
    InstallFlagRecorder();
    ~InstallFlagRecorder();
    InstallFlagRecorder(const InstallFlagRecorder &) = delete;
    InstallFlagRecorder &operator=(const InstallFlagRecorder &) = delete;

    bool Ok() const { return fd_ >= 0; }
    // Every byte written so far, for instance "1010".
    std::string Written();
    // The count as the kernel would hold it: the number of "1" less "0".
    int Count();

private:
    int fd_ = -1;
    std::string written_;
};

} // namespace qirotest

#endif
