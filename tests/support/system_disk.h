// The appliance's system disk as the tests present it.
//
// Without RAID the system partition is asked of "/sbin/sfdisk", which the
// machine has in another form: InstallSfdisk puts a stand-in there that
// answers "sfdisk -l -uS -N<n> <disk>" with the text kept for partition n
// of that disk, in the appliance's line form (PartitionLine).
//
// The platform flags (RAID among them) are read once per process and kept,
// so a test that needs them read afresh runs the code in InChild.
#ifndef QIROTEST_SYSTEM_DISK_H
#define QIROTEST_SYSTEM_DISK_H

#include <functional>
#include <string>

namespace qirotest {

// Puts the sfdisk stand-in at "/sbin/sfdisk", with no answers and no calls
// yet. Partitions without a text print nothing.
bool InstallSfdisk();
// What the stand-in prints for partition partNo of disk ("sda").
bool SetSfdiskOutput(const std::string &disk, int partNo, const std::string &text);
// The calls the stand-in received, one line of arguments each.
std::string SfdiskCalls();

// One line as the appliance's sfdisk prints it: device, start, end, size in
// sectors, type id and system name, in columns of blanks.
std::string PartitionLine(const std::string &device, unsigned long start, unsigned long sectors,
                          const std::string &id);

// Writes the platform settings "/etc.defaults/qiroinfo.conf": the model
// identifier, and "supportraid" when bRaid.
bool WritePlatformConf(const std::string &unique, bool bRaid);

// Hides the calling process's mount table ("/proc/mounts" is
// "/proc/self/mounts") behind a device node on a nodev mount, which no one
// may open, until the object goes; tools run as other processes still read
// their own.
class HiddenMountTable {
public:
    HiddenMountTable() = default;
    ~HiddenMountTable();
    HiddenMountTable(const HiddenMountTable &) = delete;
    HiddenMountTable &operator=(const HiddenMountTable &) = delete;
    // True when "/proc/mounts" no longer opens for this process.
    bool Hide();

private:
    std::string path_;
};

// Runs fn in a forked child and returns its result (-1000 when the child
// did not report one). The child ends with _exit, so nothing of the test
// program runs there after fn.
long InChild(const std::function<long()> &fn);

} // namespace qirotest

#endif
