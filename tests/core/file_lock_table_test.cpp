#include "child_process_support.h"
#include "qkit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

using namespace qirotest;

namespace {

class FileLockTable : public ChildProcessTest {
protected:
    void TearDown() override
    {
        // The main thread's table outlives the test: leave it as found.
        QKIT_LOCK_ENTRY *pTable = QKITFileLockTableGet();
        for (int i = 0; i <= QKIT_LOCK_FILE_COUNT; i++) {
            if (pTable[i].fp != nullptr)
                fclose(pTable[i].fp);
            pTable[i].fp = nullptr;
            pTable[i].state1 = pTable[i].state2 = 0;
        }
        ChildProcessTest::TearDown();
    }
};

// A stream standing for a held lock file.
FILE *OpenLockStream()
{
    return fopen("/tmp/lockfile", "a+e");
}

std::string CheckEmpty(const QKIT_LOCK_ENTRY *pTable)
{
    for (int i = 0; i < QKIT_LOCK_FILE_COUNT; i++) {
        if (pTable[i].fp != nullptr || pTable[i].state1 != 0 || pTable[i].state2 != 0)
            return "entry " + std::to_string(i) + " is not empty";
    }
    return "";
}

TEST_F(FileLockTable, HoldsTheTwentyEightLockFilesAndATerminator)
{
    QKIT_LOCK_ENTRY *pTable = QKITFileLockTableGet();
    ASSERT_NE(nullptr, pTable);
    EXPECT_EQ(pTable, QKITFileLockTableGet());
    EXPECT_EQ("", CheckEmpty(pTable));

    unsigned int allBits = 0;
    std::set<std::string> paths;
    for (int i = 0; i < QKIT_LOCK_FILE_COUNT; i++) {
        unsigned int id = pTable[i].lockId;
        EXPECT_TRUE(id != 0 && (id & (id - 1)) == 0) << i << ": not a single bit";
        EXPECT_EQ(0u, allBits & id) << i << ": bit used twice";
        allBits |= id;
        EXPECT_EQ(0u, std::string(pTable[i].szLockPath).find("/run/qirosdk/lock/lock_")) << i;
        paths.insert(pTable[i].szLockPath);
        if (i > 8) {
            EXPECT_GT(id, pTable[i - 1].lockId) << i;
        }
    }
    EXPECT_EQ(0xFFFFFFF0u, allBits);
    EXPECT_EQ(size_t(QKIT_LOCK_FILE_COUNT), paths.size());
    EXPECT_STREQ("", pTable[QKIT_LOCK_FILE_COUNT].szLockPath);
    EXPECT_EQ(0u, pTable[QKIT_LOCK_FILE_COUNT].lockId);

    // Every row, in its place; the terminator closes the table.
    EXPECT_EQ(28, QKIT_LOCK_FILE_COUNT);
    const struct {
        int index;
        const char *path;
        unsigned int id;
    } rows[] = {
        {0, "/run/qirosdk/lock/lock_qiroinfo", 0x800},
        {1, "/run/qirosdk/lock/lock_pw", 0x10},
        {2, "/run/qirosdk/lock/lock_gr", 0x20},
        {3, "/run/qirosdk/lock/lock_rc", 0x80},
        {4, "/run/qirosdk/lock/lock_host", 0x100},
        {5, "/run/qirosdk/lock/lock_smb", 0x40},
        {6, "/run/qirosdk/lock/lock_exports", 0x200},
        {7, "/run/qirosdk/lock/lock_nw", 0x400},
        {8, "/run/qirosdk/lock/lock_apple", 0x1000},
        {9, "/run/qirosdk/lock/lock_snmp", 0x2000},
        {10, "/run/qirosdk/lock/lock_win", 0x4000},
        {11, "/run/qirosdk/lock/lock_tapebkp", 0x8000},
        {12, "/run/qirosdk/lock/lock_connect", 0x10000},
        {13, "/run/qirosdk/lock/lock_usbidmap", 0x20000},
        {14, "/run/qirosdk/lock/lock_duseruid", 0x40000},
        {15, "/run/qirosdk/lock/lock_dusergid", 0x80000},
        {16, "/run/qirosdk/lock/lock_fstab", 0x100000},
        {17, "/run/qirosdk/lock/lock_hotswap", 0x200000},
        {18, "/run/qirosdk/lock/lock_space", 0x400000},
        {19, "/run/qirosdk/lock/lock_ttys1", 0x800000},
        {20, "/run/qirosdk/lock/lock_srvmgr", 0x1000000},
        {21, "/run/qirosdk/lock/lock_qiromount", 0x2000000},
        {22, "/run/qirosdk/lock/lock_lunbkptask", 0x4000000},
        {23, "/run/qirosdk/lock/lock_lunbkp_env", 0x8000000},
        {24, "/run/qirosdk/lock/lock_pkg", 0x10000000},
        {25, "/run/qirosdk/lock/lock_ftp_currlog", 0x20000000},
        {26, "/run/qirosdk/lock/lock_sshd_refernce", 0x40000000},
        {27, "/run/qirosdk/lock/lock_sftp_currlog", 0x80000000},
        {QKIT_LOCK_FILE_COUNT, "", 0},
    };
    for (const auto &row : rows) {
        EXPECT_STREQ(row.path, pTable[row.index].szLockPath);
        EXPECT_EQ(row.id, pTable[row.index].lockId) << row.path;
    }
}

TEST_F(FileLockTable, EachThreadHasItsOwnTableClosedWhenItEnds)
{
    QKIT_LOCK_ENTRY *pMain = QKITFileLockTableGet();
    QKIT_LOCK_ENTRY *pOther = nullptr;
    int fd = -1;
    std::string childOfFreshThread;
    std::thread thread([&] {
        // This thread never had a table: its child finds none to close and
        // gets a fresh one from the release.
        childOfFreshThread = InChild([] {
            if (QKITFileLockReleaseAll() != 0)
                return std::string("release failed");
            return CheckEmpty(QKITFileLockTableGet());
        });
        pOther = QKITFileLockTableGet();
        pOther[3].fp = OpenLockStream();
        fd = fileno(pOther[3].fp);
    });
    thread.join();

    EXPECT_EQ("", childOfFreshThread);
    EXPECT_NE(nullptr, pOther);
    EXPECT_NE(pMain, pOther);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(FdIsOpen(fd)) << "the thread's lock file outlived the thread";
}

TEST_F(FileLockTable, ForkChildHandlerClosesTheLockFilesOfTheForkingThread)
{
    QKIT_LOCK_ENTRY *pTable = QKITFileLockTableGet();
    for (int i : {0, 14, QKIT_LOCK_FILE_COUNT - 1}) {
        pTable[i].fp = OpenLockStream();
        ASSERT_NE(nullptr, pTable[i].fp);
        pTable[i].state1 = 2;
        pTable[i].state2 = 5;
    }
    // The terminator is no lock file: the handler leaves it alone.
    pTable[QKIT_LOCK_FILE_COUNT].fp = OpenLockStream();
    int fdFirst = fileno(pTable[0].fp);
    int fdTerminator = fileno(pTable[QKIT_LOCK_FILE_COUNT].fp);

    EXPECT_EQ("", InChild([&] {
        QKIT_LOCK_ENTRY *pChild = QKITFileLockTableGet();
        if (pChild != pTable)
            return std::string("the child got another table");
        std::string err = CheckEmpty(pChild);
        if (!err.empty())
            return err;
        if (FdIsOpen(fdFirst))
            return std::string("the lock file's descriptor is still open");
        if (pChild[QKIT_LOCK_FILE_COUNT].fp == nullptr || !FdIsOpen(fdTerminator))
            return std::string("the terminator was visited");
        if (QKITFileLockReleaseAll() != 0)
            return std::string("release after the handler failed");
        return std::string();
    }));

    // The parent's lock files are untouched.
    EXPECT_NE(nullptr, pTable[0].fp);
    EXPECT_TRUE(FdIsOpen(fdFirst));
    EXPECT_EQ(2, pTable[14].state1);
    EXPECT_EQ(5, pTable[14].state2);
}

TEST_F(FileLockTable, ReleaseAllClosesEveryStreamAndReportsAFailedClose)
{
    QKIT_LOCK_ENTRY *pTable = QKITFileLockTableGet();
    // A buffered write to /dev/full makes the close fail.
    pTable[3].fp = fopen("/dev/full", "we");
    ASSERT_NE(nullptr, pTable[3].fp);
    fputs("pending", pTable[3].fp);
    pTable[9].fp = OpenLockStream();
    int fdLater = fileno(pTable[9].fp);
    for (int i : {3, 9, 20}) {
        pTable[i].state1 = 1;
        pTable[i].state2 = 7;
    }
    pTable[QKIT_LOCK_FILE_COUNT].fp = OpenLockStream();

    EXPECT_EQ(-1, QKITFileLockReleaseAll());
    for (int i : {3, 9, 20}) {
        EXPECT_EQ(nullptr, pTable[i].fp) << i;
        EXPECT_EQ(0, pTable[i].state1) << i;
        EXPECT_EQ(7, pTable[i].state2) << i;
    }
    EXPECT_FALSE(FdIsOpen(fdLater)) << "a failed close stopped the walk";
    EXPECT_NE(nullptr, pTable[QKIT_LOCK_FILE_COUNT].fp) << "the walk went past the terminator";

    EXPECT_EQ(0, QKITFileLockReleaseAll());
}

} // namespace
