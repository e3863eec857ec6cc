#include "qirosystem.h"

#include "log_capture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

using namespace qirotest;

namespace {

const int kPri = LOG_USER | LOG_ERR;

// 32 slots as the updater passes them, then guard slots that must stay.
struct Slots {
    char names[40][64];
    Slots() { memset(names, '#', sizeof(names)); }
    bool GuardIntact(int from) const
    {
        for (int i = from; i < 40; i++) {
            for (char ch : names[i]) {
                if (ch != '#')
                    return false;
            }
        }
        return true;
    }
    std::set<std::string> Set(int n) const
    {
        std::set<std::string> out;
        for (int i = 0; i < n; i++)
            out.insert(std::string(names[i], strnlen(names[i], 64)));
        return out;
    }
};

void MakeFiles(const std::string &dir, const std::vector<std::string> &names)
{
    for (const std::string &n : names)
        ASSERT_TRUE(WriteFile(dir + "/" + n, "x")) << n;
}

TEST(PatchFileGet, ListsRegularFilesLeavingOutExcludedAndOverlongNames)
{
    const std::string dir = "/tmp/patch";
    const std::string name63(63, 'a');
    const std::string name64(64, 'b');
    const std::string name200(200, 'c');
    MakeFiles(dir, {"hda1.tgz", "indexdb.txz", "qirohdpack_img.txz", "checksum.qiro",
                    "RedBoot.msys", "HDA1.tgz", "Checksum.qiro", "hda1.tgz.bak", "VERSION",
                    "zImage", name63, name64, name200, "packages/inner.spk"});
    ASSERT_EQ(0, symlink("zImage", (dir + "/link-to-file").c_str()));
    ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0600));

    LogCapture log;
    Slots s;
    int count = -1;
    ASSERT_EQ(0, QIROSystemPatchFileGet(dir.c_str(), s.names, 32 * 64, &count));
    EXPECT_EQ(6, count);
    EXPECT_EQ((std::set<std::string>{"HDA1.tgz", "Checksum.qiro", "hda1.tgz.bak", "VERSION",
                                     "zImage", name63}),
              s.Set(count));
    EXPECT_TRUE(s.GuardIntact(count));
    for (const std::string &n : {name64, name200}) {
        auto lines = log.Find("left out: " + n, kPri);
        ASSERT_EQ(1u, lines.size()) << log.Dump();
        EXPECT_EQ(0u, lines[0].text.find("system_patch_file_get.cpp:")) << lines[0].text;
    }
}

TEST(PatchFileGet, NothingEligible)
{
    const std::string dir = "/tmp/patch-none";
    MakeFiles(dir, {"hda1.tgz", "indexdb.txz", "qirohdpack_img.txz", "checksum.qiro",
                    "RedBoot.msys", "sub/file"});
    ASSERT_EQ(0, symlink("hda1.tgz", (dir + "/link").c_str()));
    Slots s;
    int count = -1;
    ASSERT_EQ(0, QIROSystemPatchFileGet(dir.c_str(), s.names, 32 * 64, &count));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(s.GuardIntact(0));
}

// The slot limit: 32 whole slots, a partial slot past them never written.
TEST(PatchFileGet, SlotLimit)
{
    struct Case {
        int nFiles;
        int cb;
        int result;
        int count;
    } cases[] = {
        {32, 2048, 0, 32},
        {33, 2048, -7, 32},
        {33, 2048 + 63, -7, 32},
        {2, 64 + 10, -7, 1},
        {1, 63, -7, 0},
    };
    for (const Case &c : cases) {
        const std::string dir = "/tmp/many" + std::to_string(c.nFiles) + "-" + std::to_string(c.cb);
        std::vector<std::string> names;
        for (int i = 0; i < c.nFiles; i++)
            names.push_back("file" + std::to_string(i));
        MakeFiles(dir, names);
        LogCapture log;
        Slots s;
        int count = -1;
        EXPECT_EQ(c.result, QIROSystemPatchFileGet(dir.c_str(), s.names, c.cb, &count)) << dir;
        EXPECT_EQ(c.count, count) << dir;
        EXPECT_EQ(c.count, (int)s.Set(count).size()) << dir;
        for (const std::string &n : s.Set(count))
            EXPECT_TRUE(FileExists(dir + "/" + n)) << n;
        EXPECT_TRUE(s.GuardIntact(c.count)) << dir;
        EXPECT_EQ(c.result == -7, log.Contains("not enough space for rgszPathInfo[][]", kPri))
            << dir;
    }
}

// Only the listing's own type counts: on a file system whose directories
// carry no types, no file is listed.
TEST(PatchFileGet, EntriesWithoutATypeAreSkipped)
{
    LoopDevice dev;
    ASSERT_TRUE(dev.Create({"/dev/loop-notype"}, 8 << 20, ""));
    ASSERT_EQ(0, RunExitCode({"/sbin/mke2fs", "-q", "-F", "-t", "ext2", "-O", "^filetype",
                              dev.Node()}));
    ASSERT_TRUE(MountFs(dev.Node(), "/tmp/notype", "ext2"));
    MakeFiles("/tmp/notype", {"VERSION", "zImage"});
    Slots s;
    int count = -1;
    EXPECT_EQ(0, QIROSystemPatchFileGet("/tmp/notype", s.names, 2048, &count));
    EXPECT_EQ(0, count);
    ASSERT_TRUE(Unmount("/tmp/notype"));
}

TEST(PatchFileGet, RefusedArgumentsAndUnopenableDirectories)
{
    ASSERT_TRUE(WriteFile("/tmp/plain", "x"));
    Slots s;
    struct Case {
        const char *dir;
        char (*names)[64];
        int cb;
        bool bCount;
        int result;
        const char *logged;
    } cases[] = {
        {nullptr, s.names, 2048, true, -1, "parameter cannot be NULL"},
        {"/tmp", nullptr, 2048, true, -1, "parameter cannot be NULL"},
        {"/tmp", s.names, 2048, false, -1, "parameter cannot be NULL"},
        {"/tmp", s.names, 0, true, -1, "parameter cannot be NULL"},
        {"/tmp", s.names, -64, true, -1, "parameter cannot be NULL"},
        {"/tmp/missing", s.names, 2048, true, -5, "failed to open /tmp/missing directory"},
        {"/tmp/plain", s.names, 2048, true, -5, "failed to open /tmp/plain directory"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        int count = 77;
        QKITErrSet(0, nullptr, 0);
        EXPECT_EQ(c.result, QIROSystemPatchFileGet(c.dir, c.names, c.cb, c.bCount ? &count : nullptr))
            << c.logged;
        EXPECT_EQ(77, count);
        EXPECT_TRUE(log.Contains(c.logged, kPri)) << log.Dump();
        EXPECT_EQ(0, QKITErrGet());
    }
    EXPECT_TRUE(s.GuardIntact(0));
}

} // namespace
