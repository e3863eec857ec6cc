// Loop devices for the appliance sandbox.
//
// A device is attached with auto-clear: it detaches by itself once the last
// descriptor is closed and nothing mounts it, so a test that dies cannot
// leave one behind.
#ifndef QIROTEST_LOOP_DEVICE_H
#define QIROTEST_LOOP_DEVICE_H

#include <stdint.h>
#include <string>

namespace qirotest {

// Makes a sparse image file of cbSize bytes and, when szFsType is not empty,
// formats it ("ext2", "ext4") with the machine's mkfs. Returns 0 or -1.
int MakeImage(const std::string &image, uint64_t cbSize, const std::string &fsType);

// Attaches image to a free loop device and makes a block-device node for it
// at each path in nodes (for instance "/dev/loop7" and "/dev/qiroboot1").
// Returns the open descriptor of the device, which keeps it attached, or -1.
// *pMinor receives the device's minor number when pMinor is not NULL.
int AttachLoop(const std::string &image, const std::string *nodes, int nNodes, int *pMinor);

} // namespace qirotest

#endif
