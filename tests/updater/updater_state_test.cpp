#include "updater.h"

#include "log_capture.h"
#include "sandbox.h"
#include "system_disk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <syslog.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

using namespace qirotest;

namespace {

const int kPri = LOG_USER | LOG_ERR;

// A field of "/proc/mounts", whose blanks and backslashes come as octal
// escapes ("\040").
std::string UnescapeMountField(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += (char)std::stoi(field.substr(i + 1, 3), nullptr, 8);
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The devices mounted at path, in mount-table order.
std::vector<std::string> DevicesMountedAt(const std::string &path)
{
    std::vector<std::string> devices;
    std::istringstream table(ReadFile("/proc/mounts"));
    std::string device, mountPoint, rest;
    while (table >> device >> mountPoint && std::getline(table, rest)) {
        if (UnescapeMountField(mountPoint) == path)
            devices.push_back(UnescapeMountField(device));
    }
    return devices;
}

// Text that a shell word must carry through unchanged and without running
// anything: blanks, quotes, command separators, expansions.
const char *const kHostileTexts[] = {
    "/tmp/plain",
    "/tmp/with blank",
    "/tmp/a'b\"c",
    "/tmp/x; touch /tmp/pwned",
    "/tmp/$(touch /tmp/pwned)`touch /tmp/pwned`",
    "/tmp/'; touch /tmp/pwned; '",
    "/tmp/*?[a]{b,c}~\\\t\n|&><",
    "''",
    "",
};

TEST(ShellQuote, EveryTextComesBackAsOneWordAndRunsNothing)
{
    for (const char *szText : kHostileTexts) {
        char szWord[1024];
        int len = UPDTShellQuote(szText, szWord, sizeof(szWord));
        ASSERT_EQ((int)strlen(szWord), len) << szText;
        // printf prints its one argument as it stands; a second word would
        // be printed after it.
        std::string out;
        std::string cmd = std::string("printf '%s|' ") + szWord;
        ASSERT_EQ(0, RunExitCode({"/bin/sh", "-c", cmd}, &out)) << cmd;
        EXPECT_EQ(std::string(szText) + "|", out) << cmd;
    }
    EXPECT_FALSE(FileExists("/tmp/pwned"));
}

TEST(ShellQuote, RefusesWhatDoesNotFit)
{
    char szWord[8];
    EXPECT_EQ(7, UPDTShellQuote("abcde", szWord, sizeof(szWord)));
    EXPECT_STREQ("'abcde'", szWord);
    EXPECT_EQ(-1, UPDTShellQuote("abcdef", szWord, sizeof(szWord)));
    EXPECT_STREQ("", szWord);
    EXPECT_EQ(-1, UPDTShellQuote("a'b", szWord, sizeof(szWord)));
    EXPECT_STREQ("", szWord);
    EXPECT_EQ(-1, UPDTShellQuote(NULL, szWord, sizeof(szWord)));
    EXPECT_EQ(-1, UPDTShellQuote("a", NULL, 8));
}

struct ExecCase {
    const char *szCmd;
    int result;
    const char *szMessage; // NULL: nothing logged
};

TEST(Execute, SucceedsOnlyWhenTheShellExitsWithZero)
{
    const ExecCase cases[] = {
        {"exit 0", 0, NULL},
        {"true; echo done > /tmp/exec.out", 0, NULL},
        {"exit 1", -1, "UPDTExecute("},
        {"exit 7", -1, "failed to execute cmd=[exit 7], ret = 7"},
        {"/no/such/program", -1, "failed to execute cmd=[/no/such/program], ret = 127"},
        // The shell itself killed: no exit status at all.
        {"kill -9 $$", -1, "failed to execute cmd=[kill -9 $$], ret = 9"},
        {"kill -TERM $$", -1, "failed to execute cmd=[kill -TERM $$], ret = 15"},
    };
    for (const ExecCase &c : cases) {
        LogCapture log;
        EXPECT_EQ(c.result, UPDTExecute(c.szCmd)) << c.szCmd;
        if (c.szMessage != NULL) {
            EXPECT_TRUE(log.Contains(c.szMessage, kPri)) << c.szCmd << "\n" << log.Dump();
        } else {
            EXPECT_EQ("", log.Dump()) << c.szCmd;
        }
    }
    EXPECT_EQ("done\n", ReadFile("/tmp/exec.out"));
    EXPECT_EQ(-1, UPDTExecute(NULL));
}

// Records every call of "/bin/umount" or "/bin/mount", one argument per
// line in brackets, then runs the machine's tool.
class RecordedTool {
public:
    bool Install(const std::string &tool)
    {
        path_ = "/bin/" + tool;
        real_ = "/tmp/" + tool + ".real";
        calls_ = "/tmp/" + tool + ".calls";
        std::string script = "#!/bin/sh\nprintf '[%s]' \"$@\" >> " + calls_ + "\necho >> " +
                             calls_ + "\nexec " + real_ + " \"$@\"\n";
        // Keep the machine's tool once: a second install must not copy the
        // stand-in over it.
        if (!FileExists(real_) && RunExitCode({"/bin/cp", path_, real_}) != 0)
            return false;
        return InstallTool(path_, script);
    }
    std::string Calls() const { return ReadFile(calls_); }
    void ClearCalls() const { unlink(calls_.c_str()); }

private:
    std::string path_, real_, calls_;
};

TEST(Umount, RecursiveOnTheInstalledSystemForcedInTheRamdiskPathQuoted)
{
    RecordedTool umount;
    ASSERT_TRUE(umount.Install("umount"));
    const std::string dir = "/tmp/vol one; touch /tmp/pwned";

    for (int noInitrd : {0, 1}) {
        gNoInitrd = noInitrd;
        umount.ClearCalls();
        ASSERT_TRUE(MountFs("tmpfs", dir, "tmpfs"));
        ASSERT_TRUE(MountFs("tmpfs", dir + "/inner", "tmpfs"));
        int expected = noInitrd ? 32 : 0; // -f does not take the inner mount down
        EXPECT_EQ(expected, UPDTUmount(dir.c_str()));
        EXPECT_EQ(std::string(noInitrd ? "[-f]" : "[-R]") + "[" + dir + "]\n", umount.Calls());
        if (noInitrd) {
            EXPECT_EQ(1u, DevicesMountedAt(dir + "/inner").size());
            ASSERT_TRUE(Unmount(dir + "/inner") && Unmount(dir));
        }
        EXPECT_TRUE(DevicesMountedAt(dir).empty());
    }
    EXPECT_FALSE(FileExists("/tmp/pwned"));
    EXPECT_EQ(-1, UPDTUmount(NULL));
}

class MountRoot : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mount_.Install("mount"));
        mount_.ClearCalls();
        gNoInitrd = 1;
    }
    void TearDown() override
    {
        while (!DevicesMountedAt("/tmpRoot").empty() && Unmount("/tmpRoot")) {
        }
        RemoveTree("/tmpRoot");
    }
    RecordedTool mount_;
};

TEST_F(MountRoot, MountsTheDeviceOnceAndFindsItThereNextTime)
{
    LogCapture log;
    EXPECT_EQ(0, UPDTMountRootPartition("/dev/md0"));
    EXPECT_EQ(std::vector<std::string>{"/dev/md0"}, DevicesMountedAt("/tmpRoot"));
    EXPECT_EQ("[/dev/md0][/tmpRoot]\n", mount_.Calls());

    EXPECT_EQ(0, UPDTMountRootPartition("/dev/md0"));
    EXPECT_EQ("[/dev/md0][/tmpRoot]\n", mount_.Calls()) << "mounted again";
    EXPECT_TRUE(log.Contains("already mounted. dev=/dev/md0, path=/tmpRoot", kPri)) << log.Dump();
}

TEST_F(MountRoot, MountsOverAnotherDeviceAtTheMountPoint)
{
    ASSERT_TRUE(MountFs("tmpfs", "/tmpRoot", "tmpfs"));
    EXPECT_EQ(0, UPDTMountRootPartition("/dev/md0"));
    EXPECT_EQ((std::vector<std::string>{"tmpfs", "/dev/md0"}), DevicesMountedAt("/tmpRoot"));
}

TEST_F(MountRoot, ReportsTheFailingCommandsStatus)
{
    // A device without a file system: mount fails with its own status.
    LoopDevice blank;
    ASSERT_TRUE(blank.Create({"/dev/blank disk"}, 4 << 20, ""));
    LogCapture log;
    int status = UPDTMountRootPartition("/dev/blank disk");
    EXPECT_GT(status, 0);
    EXPECT_EQ("[/dev/blank disk][/tmpRoot]\n", mount_.Calls());
    EXPECT_TRUE(log.Contains("mount root partition failed. devPath=/dev/blank disk, path=/tmpRoot",
                             kPri))
        << log.Dump();
    EXPECT_TRUE(DevicesMountedAt("/tmpRoot").empty());

    // The mount point cannot be made: mkdir's status, mount never runs.
    mount_.ClearCalls();
    RemoveTree("/tmpRoot");
    ASSERT_TRUE(WriteFile("/tmpRoot", "a file"));
    EXPECT_EQ(1, UPDTMountRootPartition("/dev/md0"));
    EXPECT_TRUE(log.Contains("fail to make directory :/tmpRoot", kPri)) << log.Dump();
    EXPECT_EQ("", mount_.Calls());

    EXPECT_EQ(-1, UPDTMountRootPartition(NULL));
}

TEST_F(MountRoot, WithoutAMountTableSucceedsOnlyByMounting)
{
    ASSERT_TRUE(MountFs("tmpfs", "/tmpRoot", "tmpfs"));
    LoopDevice blank;
    ASSERT_TRUE(blank.Create({"/dev/blank"}, 4 << 20, ""));
    int failed, mounted;
    {
        HiddenMountTable hidden;
        ASSERT_TRUE(hidden.Hide());
        failed = UPDTMountRootPartition("/dev/blank");
        mounted = UPDTMountRootPartition("/dev/md0");
    }
    EXPECT_EQ("[/dev/blank][/tmpRoot]\n[/dev/md0][/tmpRoot]\n", mount_.Calls());
    EXPECT_GT(failed, 0);
    EXPECT_EQ(0, mounted);
    EXPECT_EQ((std::vector<std::string>{"tmpfs", "/dev/md0"}), DevicesMountedAt("/tmpRoot"));
}

class EnterPatchDir : public testing::Test {
protected:
    void SetUp() override { startDir_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
    void TearDown() override
    {
        EXPECT_EQ(0, fchdir(startDir_));
        close(startDir_);
    }
    static std::string Cwd()
    {
        char szCwd[PATH_MAX];
        return getcwd(szCwd, sizeof(szCwd)) ? szCwd : "";
    }
    int startDir_ = -1;
};

struct EnterCase {
    const char *szArgv0;
    const char *szDir; // the directory entered, or NULL: refused
};

TEST_F(EnterPatchDir, EntersTheProgramsDirectoryOrTheVolumesPatchDirectory)
{
    ASSERT_TRUE(MakeDirs("/volume1/upd@te") && MakeDirs("/tmp/patch dir/sub"));
    ASSERT_EQ(0, symlink("/tmp/patch dir", "/tmp/link"));
    ASSERT_EQ(0, chdir("/tmp/patch dir"));
    // 255 characters fit gUpdateDir; a directory of 256 exists but does not.
    const std::string longDir = "/tmp/" + std::string(250, 'd');
    ASSERT_TRUE(MakeDirs(longDir) && MakeDirs(longDir + "x"));
    snprintf(gVolumePath, sizeof(gVolumePath), "%s", "/volume1");

    const std::string longArgv0 = longDir + "/updater";
    const std::string tooLongArgv0 = longDir + "x/updater";
    const EnterCase cases[] = {
        {"/tmp/patch dir/updater", "/tmp/patch dir"},
        {"updater", "/volume1/upd@te"},
        {"sub/updater", "/tmp/patch dir/sub"},
        {"/tmp/link/updater", "/tmp/patch dir"},
        {"/updater", "/"},
        {longArgv0.c_str(), longDir.c_str()},
        {tooLongArgv0.c_str(), NULL},
        {"/tmp/missing/updater", NULL},
    };
    for (const EnterCase &c : cases) {
        ASSERT_EQ(0, chdir("/tmp/patch dir"));
        int result = UPDTEnterPatchDir(c.szArgv0);
        if (c.szDir != NULL) {
            EXPECT_EQ(0, result) << c.szArgv0;
            EXPECT_STREQ(c.szDir, gUpdateDir) << c.szArgv0;
            EXPECT_EQ(c.szDir, Cwd()) << c.szArgv0;
        } else {
            EXPECT_EQ(-1, result) << c.szArgv0;
            EXPECT_EQ("/tmp/patch dir", Cwd()) << c.szArgv0;
        }
    }
}

TEST_F(EnterPatchDir, ReportsAFailedChdir)
{
    snprintf(gVolumePath, sizeof(gVolumePath), "%s", "/volume2");
    LogCapture log;
    EXPECT_EQ(-1, UPDTEnterPatchDir("updater"));
    EXPECT_TRUE(log.Contains("fail to chdir, errno = 2, No such file or directory", kPri))
        << log.Dump();
}

} // namespace
