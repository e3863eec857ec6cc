// Helpers for tests that run inside the appliance sandbox (qiro-sandbox).
//
// Everything here works on the sandbox's own root: files written, mounts
// made and loop devices attached vanish with the sandbox.
#ifndef QIROTEST_SANDBOX_H
#define QIROTEST_SANDBOX_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qirotest {

// True inside a sandbox made by qiro-sandbox.
bool InSandbox();

// Whole-file helpers. WriteFile makes missing parent directories and
// replaces what was there. ReadFile returns "" for a missing file.
bool WriteFile(const std::string &path, const std::string &content, mode_t mode = 0644);
std::string ReadFile(const std::string &path);
// Reads fd to its end (retrying interrupted reads); the fd stays open.
std::string ReadFd(int fd);
bool FileExists(const std::string &path);
bool MakeDirs(const std::string &path, mode_t mode = 0755);
// Removes path and everything below it; a missing path is fine.
void RemoveTree(const std::string &path);

// cb random bytes, different for each call: content that neither repeats
// nor compresses.
std::string Noise(size_t cb);

// Puts a stand-in tool (a shell script) at an appliance path, mode 0755.
bool InstallTool(const std::string &path, const std::string &script);

// Runs argv[0] by path with the arguments, waits, and returns the raw wait
// status, or -1. Standard output goes into *pOut when pOut is not NULL.
int Run(const std::vector<std::string> &argv, std::string *pOut = nullptr);
// The exit code of a child that exited normally, -1 otherwise.
int RunExitCode(const std::vector<std::string> &argv, std::string *pOut = nullptr);

// A loop device over a sparse image file in the sandbox's /tmp, attached
// with auto-clear. It stays attached while this object lives or while it
// is mounted.
class LoopDevice {
public:
    LoopDevice() = default;
    ~LoopDevice();
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;

    // Makes an image of cbSize bytes, formats it with fsType unless that is
    // empty, attaches it and makes a node at each of nodes.
    bool Create(const std::vector<std::string> &nodes, uint64_t cbSize, const std::string &fsType);
    const std::string &Node() const { return node_; }
    const std::string &Image() const { return image_; }

private:
    int fd_ = -1;
    std::string node_;
    std::string image_;
};

// mount(2) and umount(2) with readable results for ASSERTs.
bool MountFs(const std::string &device, const std::string &dir, const std::string &fsType,
             unsigned long flags = 0, const std::string &data = "");
bool Unmount(const std::string &dir);

// For serving threads: waits until fd has data (true), or until stopFd
// becomes readable or fd fails (false).
bool WaitReadable(int fd, int stopFd);

// Calls of the power stand-ins (/sbin/reboot and the like), one per line.
std::string PowerCalls();

} // namespace qirotest

#endif
