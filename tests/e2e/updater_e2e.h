// Harness of the end-to-end tests: the real updater program, copied into a
// patch built for the case and run as a child inside the sandbox.
#ifndef QIROTEST_UPDATER_E2E_H
#define QIROTEST_UPDATER_E2E_H

#include "patch_builder.h"

#include <map>
#include <string>
#include <vector>

namespace e2e {

// Paths of every run: the patch directory (PatchLayout's), the target
// volume, and the boot-image backup on it.
extern const std::string kPatch;
extern const std::string kVolume;
extern const std::string kBackup;

// How a child updater is started.
struct Launch {
    std::string argv0;        // argv[0]; empty: the program's path
    std::string startDir = "/";
    bool bNoDacOverride = false; // drop CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH
    int maxFds = 0;           // RLIMIT_NOFILE when above 0
    long maxFileSize = 0;     // RLIMIT_FSIZE in bytes when above 0 (SIGXFSZ
                              // ignored: longer writes come up short)
    bool bForkFails = false;  // every fork of the program and of what it runs
                              // fails with EAGAIN, as with a full process
                              // table; threads still start
};

struct Outcome {
    int exitCode = -1000;     // exit status, or -1000 when it did not exit
    std::string out;          // standard output
};

// A patch of the built updater at layout.dir (layout.program is filled in).
bool BuildPatch(qirotest::PatchLayout layout = qirotest::PatchLayout());

// Runs <layout.dir>/updater (or program) with args and waits for it.
Outcome RunUpdater(const std::vector<std::string> &args, const Launch &launch = Launch(),
                   const std::string &program = qirotest::PatchLayout().dir + "/updater");

// The updater program as built.
std::string BuiltUpdater();

// The texts of the update log's lines, time stamps cut off.
std::vector<std::string> UpdateLogTexts();
// The progress file as it stands: "<stage>:<value>", "" when unreadable.
std::string LastProgress();

// Files by name with their first line (at most 24 bytes) and size: what
// comparisons print when they fail, instead of the binary contents.
std::map<std::string, std::string> Brief(const std::map<std::string, std::string> &files);
// Brief of qirotest::BootPartitionFiles().
std::map<std::string, std::string> BootBrief();

// Removes the progress file (or a recorder's FIFO) before a case.
void ResetProgress();

// Empties "/volume1" (the patch there included) for the next case.
void ClearVolume();

// A tmpfs mounted over "/volume1" for one case, so that the room left on
// the volume can be set; unmounted (with what it holds) when it goes.
class SmallVolume {
public:
    SmallVolume();
    ~SmallVolume();
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    bool Ok() const { return mounted_; }
    // Fills the volume until kb KB are left free; false when fewer are.
    bool LeaveFreeKB(long long kb);

private:
    bool mounted_ = false;
};

// The free KB that the patch at PatchLayout().dir needs on the volume for
// its system archive to be decompressed rather than moved: its four
// extract sizes and 10240 KB to spare.
long long DecompressNeedKB();

// lstat finds something at path.
bool Exists(const std::string &path);

// A stand-in script bound over a tool of the sandbox (a bind mount, so the
// tool is back as it was once the object goes). The stand-in can run the
// tool itself at RealPath(tool), a copy taken before the bind.
//     e2e::BoundTool xz("/usr/bin/xz", "#!/bin/sh\nexit 1\n");
//     ASSERT_TRUE(xz.Ok());
class BoundTool {
public:
    BoundTool(const std::string &tool, const std::string &script);
    ~BoundTool();
    BoundTool(const BoundTool &) = delete;
    BoundTool &operator=(const BoundTool &) = delete;

    bool Ok() const { return bound_; }
    static std::string RealPath(const std::string &tool);

private:
    std::string tool_;
    std::string standIn_;
    bool bound_ = false;
};

} // namespace e2e

#endif
