// A model of the appliance's character devices, for tests inside the sandbox.
//
// The model is a small FUSE file system served by a thread of the test
// process. Each node is put in place at a device path ("/dev/qirobios",
// "/dev/mtd0") as a symbolic link into the model's mount, so the program's
// own open, read, write and ioctl calls reach the model through the kernel:
//   - read and write work on the node's bytes, whose size stays fixed like a
//     device's (truncation is ignored, writing past the end gives ENOSPC);
//   - an ioctl whose request code encodes its argument's size and direction
//     is carried by the kernel: the model records the code and the bytes
//     handed in, and the node's answer fills the bytes handed back.
// Requests that the kernel cannot carry (a plain value as the argument, or an
// array larger than the code says) are passed to Request() by the test's own
// device-access hook, and are recorded and answered the same way.
#ifndef QIROTEST_DEVICE_MODEL_H
#define QIROTEST_DEVICE_MODEL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qirotest {

// One request that reached a node: the device path, the request code and the
// bytes the caller handed in (empty for a request that only reads).
struct DeviceRequest {
    std::string device;
    uint32_t code;
    std::string bytes;
};

// A node's answer to a request. *pOut starts as the caller's bytes sized to
// what the caller takes back, so an answer that leaves it alone hands the
// record back unchanged. Returns the request's result (>= 0) or -errno.
using DeviceAnswer = std::function<int(uint32_t code, const std::string &in, std::string *pOut)>;

class DeviceModel {
public:
    // fsType is the type under which the model is mounted ("fuse" or
    // "fuse.SUBTYPE"), as the mount table shows it.
    explicit DeviceModel(const std::string &fsType = "fuse.qiro-devmodel");
    ~DeviceModel();
    DeviceModel(const DeviceModel &) = delete;
    DeviceModel &operator=(const DeviceModel &) = delete;

    bool Ok() const { return fuse_ >= 0; }
    // Where the model is mounted. What statfs of it gives: blocks of
    // kBlockSize bytes and inodes, each count different, so that a mixed-up
    // field shows.
    const std::string &MountPoint() const { return mount_; }
    static constexpr uint64_t kBlocks = 1000, kBlocksFree = 600, kBlocksAvail = 500;
    static constexpr uint64_t kFiles = 100, kFilesFree = 40;
    static constexpr uint32_t kBlockSize = 4096;

    // Serves a node of cbSize zero bytes at device (the link replaces what was
    // there). Without an answer every request fails with ENOTTY.
    bool AddNode(const std::string &device, size_t cbSize = 0);
    // Serves a node of cbSize zero bytes as the regular file at path, bound
    // over an empty file made there (not a link): for files that the
    // program refuses to reach through a link. Its writes are kept in order.
    bool AddFile(const std::string &path, size_t cbSize);
    // Every byte written to the node, in the order of the writes.
    std::string Written(const std::string &device);
    // The node's bytes; SetData also sets its size.
    void SetData(const std::string &device, const std::string &data);
    std::string Data(const std::string &device);
    void SetAnswer(const std::string &device, DeviceAnswer answer);

    // Every request so far, in order of arrival.
    std::vector<DeviceRequest> Requests();
    std::vector<DeviceRequest> Requests(const std::string &device);
    // The records (of type T) that the requests of one code handed in.
    template <typename T> std::vector<T> Records(const std::string &device, uint32_t code)
    {
        std::vector<T> out;
        for (const DeviceRequest &r : Requests(device)) {
            T rec;
            if (r.code == code && r.bytes.size() == sizeof(rec)) {
                memcpy(&rec, r.bytes.data(), sizeof(rec));
                out.push_back(rec);
            }
        }
        return out;
    }

    // Records and answers a request that the kernel cannot carry.
    int Request(const std::string &device, uint32_t code, const std::string &in, std::string *pOut);
    // The device path of the node that an open descriptor refers to, or "".
    std::string DeviceOf(int fd);

private:
    struct Node {
        std::string device;
        std::string name;
        std::string data;
        DeviceAnswer answer;
        bool bound = false;   // bound over a file at device, not linked there
        std::string written;  // every write's bytes, in order
    };

    void Serve();
    void Dispatch(const char *msg, size_t len);
    void Reply(uint64_t unique, int error, const void *payload, size_t cbPayload);
    Node *FindLocked(const std::string &device);
    int Answer(uint64_t nodeId, uint32_t code, const std::string &in, std::string *pOut);

    std::string mount_;
    int fuse_ = -1;
    int stop_ = -1;
    std::thread thread_;
    std::mutex mu_;
    std::vector<Node> nodes_;  // node id = index + 2 (1 is the root)
    std::vector<DeviceRequest> requests_;
};

} // namespace qirotest

#endif
