// The system library's fixed paths in /tmp: the boot mount point
// "/tmp/bootmnt" and the verification's scratch file "/tmp/cksum.tmp".
// Anyone may put something there first; whatever it is, nothing is
// written, mounted or unmounted through it, and nothing waits on it.
#include "qirosystem.h"

#include "bounded_run.h"
#include "checksum_file.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

using namespace qirotest;

namespace {

const char kBootMnt[] = QIRO_BOOT_MOUNT_POINT;
const char kCksumTemp[] = QIRO_CKSUM_TEMP_PATH;
const char kElsewhere[] = "/tmp/elsewhere";
const char kVictim[] = "/tmp/victim";
const char kPrecious[] = "precious: not to be touched\n";
// Far longer than any of these steps takes; a step waiting on a FIFO never
// ends.
const int kBoundSeconds = 20;

bool IsMountPoint(const std::string &dir)
{
    return ReadFile("/proc/mounts").find(" " + dir + " ") != std::string::npos;
}

int BootLockValue()
{
    int id = semget(QIRO_BOOT_SEM_KEY, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// The file type at path as lstat sees it, 0 when nothing is there.
mode_t TypeAt(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST(BootMountPoint, OnlyARealDirectoryIsMountedOn)
{
    struct Case {
        const char *what;
        std::function<bool()> plant;
    } cases[] = {
        {"link to a directory", [] { return symlink(kElsewhere, kBootMnt) == 0; }},
        {"link to nothing", [] { return symlink("/tmp/nowhere", kBootMnt) == 0; }},
        {"regular file", [] { return WriteFile(kBootMnt, "x"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(MakeDirs(kElsewhere));
        ASSERT_TRUE(WriteFile(std::string(kElsewhere) + "/mine", kPrecious));
        ASSERT_TRUE(c.plant());
        const mode_t planted = TypeAt(kBootMnt);

        EXPECT_EQ(-1, QIROBootPart2Mount());

        EXPECT_FALSE(IsMountPoint(kElsewhere));
        EXPECT_FALSE(IsMountPoint(kBootMnt));
        EXPECT_EQ(kPrecious, ReadFile(std::string(kElsewhere) + "/mine"));
        EXPECT_FALSE(FileExists("/tmp/nowhere"));
        EXPECT_EQ(planted, TypeAt(kBootMnt));
        EXPECT_EQ(1, BootLockValue());  // the failed mount released the lock

        if (IsMountPoint(kElsewhere))
            Unmount(kElsewhere);
        RemoveTree(kBootMnt);
        RemoveTree(kElsewhere);
    }
    // The real directory that takes its place is mounted on as before.
    ASSERT_EQ(0, QIROBootPart2Mount());
    EXPECT_TRUE(IsMountPoint(kBootMnt));
    EXPECT_EQ(0, QIROBootPart2Umount());
    EXPECT_FALSE(IsMountPoint(kBootMnt));
}

TEST(BootMountPoint, UnmountDoesNotFollowALink)
{
    // Something else is mounted where a link in place of the mount point
    // leads: the unmount must leave it alone.
    ASSERT_TRUE(MountFs("tmpfs", kElsewhere, "tmpfs"));
    ASSERT_EQ(0, symlink(kElsewhere, kBootMnt));
    ASSERT_EQ(1, QIROBootLock());

    EXPECT_EQ(0, QIROBootPart2Umount());

    EXPECT_TRUE(IsMountPoint(kElsewhere));
    EXPECT_EQ(1, BootLockValue());
    if (IsMountPoint(kElsewhere))
        Unmount(kElsewhere);
    unlink(kBootMnt);
    rmdir(kElsewhere);
}

// The verification of a directory of two files, one of them a FIFO with
// its fixed line, whatever stands at the scratch file's path.
class CksumTemp : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InstallCksum());
        ASSERT_TRUE(WriteFile("/tmp/patch/zImage", "kernel image bytes"));
        ASSERT_EQ(0, mkfifo("/tmp/patch/fifo", 0644));
        ASSERT_TRUE(ChecksumFileWrite("/tmp/patch"));
    }
    void TearDown() override
    {
        RemoveTree(kCksumTemp);
        RemoveTree("/tmp/patch");
        unlink(kVictim);
    }
};

TEST_F(CksumTemp, OnlyARegularFileOfItsOwnIsWrittenOrRead)
{
    struct Case {
        const char *what;
        std::function<bool()> plant;
        int verify;   // what verifying the directory gives
        int compare;  // what comparing with the scratch file gives
    } cases[] = {
        {"FIFO", [] { return mkfifo(kCksumTemp, 0666) == 0; }, QKIT_ERR_SYSTEM,
         QKIT_ERR_OPEN_FAILED},
        {"hard link to another file", [] { return link(kVictim, kCksumTemp) == 0; },
         QKIT_ERR_SYSTEM, QKIT_ERR_OPEN_FAILED},
        {"link to another file", [] { return symlink(kVictim, kCksumTemp) == 0; },
         QKIT_ERR_SYSTEM, QKIT_ERR_OPEN_FAILED},
        {"directory", [] { return MakeDirs(kCksumTemp); }, QKIT_ERR_SYSTEM, QKIT_ERR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(kVictim, kPrecious));
        ASSERT_TRUE(c.plant());
        const mode_t planted = TypeAt(kCksumTemp);

        BoundedResult verify =
            RunBounded([] { return QIROChecksumFileVerify("/tmp/patch", 0); }, kBoundSeconds);
        EXPECT_TRUE(verify.bEnded);
        EXPECT_EQ(c.verify, verify.value);
        BoundedResult compare =
            RunBounded([] { return QIROCksumTempCompare("0", "0"); }, kBoundSeconds);
        EXPECT_TRUE(compare.bEnded);
        EXPECT_EQ(c.compare, compare.value);

        EXPECT_EQ(kPrecious, ReadFile(kVictim));
        EXPECT_EQ(planted, TypeAt(kCksumTemp));
        RemoveTree(kCksumTemp);
    }
}

TEST_F(CksumTemp, AFileLeftBehindIsEmptiedFirst)
{
    // An earlier, longer content must not trail the new line.
    ASSERT_TRUE(WriteFile(kCksumTemp, std::string(4096, 's') + "\n"));

    EXPECT_EQ(0, QIROChecksumFileVerify("/tmp/patch", 0));

    const std::string after = ReadFile(kCksumTemp);
    EXPECT_EQ(std::string::npos, after.find('s')) << after;
    EXPECT_EQ('\n', after.empty() ? 0 : after.back());
}

} // namespace
