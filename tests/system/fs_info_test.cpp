#include "qirosystem.h"

#include "device_model.h"
#include "log_capture.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <mntent.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace qirotest;

namespace {

const int kErr = LOG_USER | LOG_ERR;
const int kDebug = LOG_USER | LOG_DEBUG;

struct ListDeleter {
    void operator()(QKIT_LIST *p) const { QKITListFree(p); }
};
using ListPtr = std::unique_ptr<QKIT_LIST, ListDeleter>;

ListPtr MakeList(const std::vector<std::string> &items)
{
    QKIT_LIST *p = QKITListAlloc(512);
    for (const std::string &s : items)
        EXPECT_LE(0, QKITListAppend(&p, s.c_str())) << s;
    return ListPtr(p);
}

std::vector<std::string> Items(const QKIT_LIST *p)
{
    std::vector<std::string> out;
    for (int i = 0; i < p->nItem; i++)
        out.push_back(QKITListGet(p, i));
    return out;
}

// The records of FSInfoGetAll, freed as the caller must free them.
struct Records {
    FS_INFO **rgp = nullptr;
    int n = 0;
    ~Records()
    {
        if (rgp == nullptr)
            return;
        for (int i = 0; i < n; i++)
            FSInfoFree(rgp[i]);
        free(rgp);
    }
};

// FSInfoGetAll on paths: the device of each slot, "-" for an empty one;
// *pResult receives the call's result.
std::vector<std::string> DevicesBySlot(const std::vector<std::string> &paths, int *pResult)
{
    ListPtr list = MakeList(paths);
    Records r;
    r.n = list->nItem;
    *pResult = FSInfoGetAll(list.get(), &r.rgp);
    std::vector<std::string> out;
    for (int i = 0; r.rgp != nullptr && i < r.n; i++)
        out.push_back(r.rgp[i] != nullptr ? r.rgp[i]->szDevice : "-");
    return out;
}

// The mounts of the tests below, in mount-table order.
struct MountCase {
    const char *dir;
    const char *device;    // node of a new loop device, or a tmpfs source
    const char *mkfsType;  // "" for tmpfs
    const char *mountType;
    unsigned long flags;
    const char *data;
    int wantState;
    int wantType;
};

const MountCase kMounts[] = {
    {"/volume1", "/dev/vol1", "ext4", "ext4", 0, "", 1, 2},
    {"/volume2", "/dev/vol2", "ext2", "ext2", 0, "", 1, 1},
    {"/volume3", "/dev/vol3", "ext3", "ext3", 0, "", 1, 1},
    {"/volume4", "/dev/vol4", "ext2", "ext4", 0, "", 1, 2},  // coded by the mount type
    {"/volume5", "/dev/vol5", "ext4", "ext4", MS_RDONLY, "", 2, 2},
    // rw, but "corrupt" further on in the options
    {"/volume6", "/dev/vol6", "ext4", "ext4", 0, "usrjquota=corrupt.user,jqfmt=vfsv0", 2, 2},
    {"/volumeUSB1/usbshare1", "usbtmp", "", "tmpfs", 0, "size=4m", 1, 1},
    {"/volumeUSB2/usbshare1", "usbro", "", "tmpfs", MS_RDONLY, "size=2m", 2, 1},
};

class FsInfo : public testing::Test {
protected:
    void SetUp() override
    {
        for (const MountCase &m : kMounts) {
            if (*m.mkfsType != '\0') {
                devices_.emplace_back(new LoopDevice);
                ASSERT_TRUE(devices_.back()->Create({m.device}, 16 << 20, m.mkfsType)) << m.device;
            }
            ASSERT_TRUE(MountFs(m.device, m.dir, m.mountType, m.flags, m.data))
                << m.dir << ": " << strerror(errno);
        }
    }

    void TearDown() override
    {
        for (int i = (int)(sizeof(kMounts) / sizeof(kMounts[0])) - 1; i >= 0; i--)
            Unmount(kMounts[i].dir);
    }

    std::vector<std::unique_ptr<LoopDevice>> devices_;
};

void ExpectRecord(const MountCase &m, const FS_INFO *info)
{
    ASSERT_NE(nullptr, info) << m.dir;
    struct statfs st;
    ASSERT_EQ(0, statfs(m.dir, &st));
    EXPECT_STREQ(m.dir, info->szMountPath);
    EXPECT_STREQ(m.device, info->szDevice) << m.dir;
    EXPECT_EQ((uint64_t)st.f_bavail * st.f_bsize, info->availBytes) << m.dir;
    EXPECT_EQ((uint64_t)st.f_blocks * st.f_bsize, info->totalBytes) << m.dir;
    EXPECT_EQ(m.wantState, info->mountState) << m.dir;
    EXPECT_EQ(m.wantType, info->fsType) << m.dir;
    EXPECT_EQ((uint64_t)st.f_ffree, info->freeInodes) << m.dir;
    EXPECT_EQ((uint64_t)st.f_files, info->totalInodes) << m.dir;
    EXPECT_GT(info->totalBytes, 0u) << m.dir;
    EXPECT_GT(info->totalInodes, 0u) << m.dir;
}

TEST_F(FsInfo, RecordsOfRealMounts)
{
    ASSERT_TRUE(WriteFile("/volume1/data", std::string(300000, 'd')));
    ASSERT_TRUE(MakeDirs("/volume1/share"));
    std::vector<std::string> paths;
    for (const MountCase &m : kMounts)
        paths.push_back(m.dir);
    // Mount points whose file systems have no code, and paths that are no
    // mount point: a directory inside one, a trailing slash, nothing at all.
    const std::vector<std::string> noRecord = {"/proc", "/sys", "/volume1/share", "/volume1/",
                                               "/volume9", ""};
    paths.insert(paths.end(), noRecord.begin(), noRecord.end());
    ListPtr list = MakeList(paths);

    LogCapture log;
    Records r;
    r.n = list->nItem;
    ASSERT_EQ((int)(sizeof(kMounts) / sizeof(kMounts[0])), FSInfoGetAll(list.get(), &r.rgp));
    ASSERT_NE(nullptr, r.rgp);
    int slot = 0;
    for (const MountCase &m : kMounts)
        ExpectRecord(m, r.rgp[slot++]);
    for (const std::string &p : noRecord)
        EXPECT_EQ(nullptr, r.rgp[slot++]) << p;
    EXPECT_EQ("", log.Dump());

    // The free space of a path anywhere on a file system.
    struct statfs st;
    ASSERT_EQ(0, statfs("/volume1", &st));
    EXPECT_EQ((uint64_t)st.f_bavail * st.f_bsize, QIROFSGetFSAvailSize("/volume1/share"));
    EXPECT_EQ(r.rgp[0]->availBytes, QIROFSGetFSAvailSize("/volume1"));
}

TEST_F(FsInfo, SinglePathQuery)
{
    for (const MountCase &m : kMounts) {
        FS_INFO *info = nullptr;
        ASSERT_EQ(1, FSInfoGet(m.dir, &info)) << m.dir;
        ExpectRecord(m, info);
        FSInfoFree(info);
    }
    ASSERT_TRUE(MakeDirs("/volume2/share"));
    for (const char *path : {"/volume2/share", "/volume2/", "/no/such/path"}) {
        FS_INFO untouched;
        FS_INFO *info = &untouched;  // must be overwritten
        EXPECT_EQ(0, FSInfoGet(path, &info)) << path;
        EXPECT_EQ(nullptr, info) << path;
    }
    FSInfoFree(nullptr);
}

// The cursor starts where the last hit was and wraps: with the list out of
// mount-table order, a path listed twice is matched in the slot that the
// cursor meets first, not the lowest one.
TEST_F(FsInfo, CursorKeepsItsPlaceAcrossEntries)
{
    int rc = 0;
    EXPECT_EQ((std::vector<std::string>{"-", "/dev/vol1", "/dev/vol2", "usbtmp"}),
              DevicesBySlot({"/volume2", "/volume1", "/volume2", "/volumeUSB1/usbshare1"}, &rc));
    EXPECT_EQ(3, rc);
}

TEST_F(FsInfo, PathEnumFilters)
{
    const std::vector<std::string> rw = {"/volume1", "/volume2", "/volume3", "/volume4",
                                         "/volume6", "/volumeUSB1/usbshare1"};
    const std::vector<std::string> ro = {"/volume5", "/volumeUSB2/usbshare1"};
    std::vector<std::string> all;
    for (const MountCase &m : kMounts)
        all.push_back(m.dir);

    // The whole table, as the C library reads it.
    std::vector<std::string> table;
    FILE *fp = setmntent("/proc/mounts", "r");
    ASSERT_NE(nullptr, fp);
    while (struct mntent *e = getmntent(fp))
        table.push_back(e->mnt_dir);
    endmntent(fp);

    struct Case {
        const char *prefix;
        int flags;
        bool bNullFilter;
        std::vector<std::string> want;
    } cases[] = {
        {"/volume", FS_PATH_FILTER_RW, false, rw},  // what the updater asks
        {"/volume", FS_PATH_FILTER_RO, false, ro},
        {"/volume", FS_PATH_FILTER_RW | FS_PATH_FILTER_RO, false, all},
        {"/volume", 0, false, all},
        {"/volumeUSB", 0, false, {"/volumeUSB1/usbshare1", "/volumeUSB2/usbshare1"}},
        {"/volume1", 0, false, {"/volume1"}},
        {"/volume7", 0, false, {}},
        {nullptr, 0, false, table},
        {nullptr, 0, true, table},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.prefix ? c.prefix : "(null)") + " flags " +
                                  std::to_string(c.flags) + (c.bNullFilter ? " no filter" : "");
        // The list is appended to, not cleared.
        QKIT_LIST *p = MakeList({"kept"}).release();
        FS_PATH_FILTER filter = {c.prefix, c.flags};
        EXPECT_EQ(0, QIROFSPathEnum(c.bNullFilter ? nullptr : &filter, &p)) << what;
        std::vector<std::string> want = {"kept"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(want, Items(p)) << what;
        QKITListFree(p);
    }
}

// A mount point mounted over is listed twice: its slot ends with the last
// listing, the record of the earlier one freed (the leak check of the
// sanitizer build watches this), and the enumeration lists it twice.
TEST(FsInfoOverMount, LastListingDecides)
{
    ASSERT_TRUE(MountFs("under", "/volume7", "tmpfs", 0, "size=1m"));
    ASSERT_TRUE(MountFs("over", "/volume7", "tmpfs", 0, "size=2m"));
    // ext4 is coded by its mount type, so its listing builds a record even
    // though statfs sees the proc mount above it, which has no code.
    ASSERT_TRUE(MountFs("/dev/md0", "/volume8", "ext4"));
    ASSERT_TRUE(MountFs("proc", "/volume8", "proc"));

    int rc = 0;
    EXPECT_EQ((std::vector<std::string>{"over", "-"}), DevicesBySlot({"/volume7", "/volume8"}, &rc));
    EXPECT_EQ(1, rc);
    FS_INFO *info = nullptr;
    ASSERT_EQ(1, FSInfoGet("/volume7", &info));
    EXPECT_EQ(2u << 20, info->totalBytes);
    FSInfoFree(info);

    QKIT_LIST *p = QKITListAlloc(512);
    FS_PATH_FILTER filter = {"/volume", 0};
    EXPECT_EQ(0, QIROFSPathEnum(&filter, &p));
    EXPECT_EQ((std::vector<std::string>{"/volume7", "/volume7", "/volume8", "/volume8"}), Items(p));
    QKITListFree(p);
}

// FUSE mounts, served by the device model: statfs gives the FUSE magic,
// whatever the subtype, and only the GlusterFS subtype has a code of its own.
TEST(FsInfoFuse, CodedByMagicOrByTheGlusterfsSubtype)
{
    const struct {
        const char *mountType;
        int wantType;
    } cases[] = {{"fuse", 5}, {"fuse.sshfs", 5}, {"fuse.glusterfs", 10}};
    for (const auto &c : cases) {
        DeviceModel model(c.mountType);
        ASSERT_TRUE(model.Ok()) << c.mountType;
        FS_INFO *info = nullptr;
        ASSERT_EQ(1, FSInfoGet(model.MountPoint().c_str(), &info)) << c.mountType;
        EXPECT_EQ(c.wantType, info->fsType) << c.mountType;
        EXPECT_STREQ("qiro-devmodel", info->szDevice);
        EXPECT_EQ(1, info->mountState);
        EXPECT_EQ(DeviceModel::kBlocksAvail * DeviceModel::kBlockSize, info->availBytes);
        EXPECT_EQ(DeviceModel::kBlocks * DeviceModel::kBlockSize, info->totalBytes);
        EXPECT_EQ(DeviceModel::kFilesFree, info->freeInodes);
        EXPECT_EQ(DeviceModel::kFiles, info->totalInodes);
        FSInfoFree(info);
    }
}

// Names longer than the record's fields: cut there, while statfs still
// measures the mount point itself.
TEST(FsInfoLongNames, CutToTheFields)
{
    const std::string dir = "/tmp/" + std::string(200, 'd') + "/" + std::string(100, 'e');
    const std::string source(300, 's');
    ASSERT_TRUE(MountFs(source, dir, "tmpfs", 0, "size=3m"));
    FS_INFO *info = nullptr;
    ASSERT_EQ(1, FSInfoGet(dir.c_str(), &info));
    EXPECT_EQ(dir.substr(0, 255), info->szMountPath);
    EXPECT_EQ(source.substr(0, 255), info->szDevice);
    EXPECT_EQ(3u << 20, info->totalBytes);
    FSInfoFree(info);
}

TEST(FsInfoEdges, EmptyListAndBadArguments)
{
    ListPtr empty = MakeList({});
    Records r;
    EXPECT_EQ(0, FSInfoGetAll(empty.get(), &r.rgp));
    EXPECT_NE(nullptr, r.rgp);  // still the caller's to free

    LogCapture log;
    FS_INFO *sentinel[1];
    FS_INFO **rgp = sentinel;
    EXPECT_EQ(-1, FSInfoGetAll(nullptr, &rgp));
    EXPECT_EQ(nullptr, rgp);
    EXPECT_EQ(-1, FSInfoGetAll(empty.get(), nullptr));
    EXPECT_EQ(2u, log.Find("null input found in FSInfoGetAll()", kErr).size()) << log.Dump();

    log.Clear();
    FS_INFO untouched;
    FS_INFO *info = &untouched;
    EXPECT_EQ(-1, FSInfoGet(nullptr, &info));
    EXPECT_EQ(&untouched, info);
    EXPECT_EQ(-1, FSInfoGet("/", nullptr));
    EXPECT_EQ(2u, log.Find("fs_info_get.cpp:", kErr).size()) << log.Dump();
    EXPECT_TRUE(log.Contains("bad parameter", kErr));

    log.Clear();
    QKIT_LIST *none = nullptr;
    EXPECT_EQ(-1, QIROFSPathEnum(nullptr, nullptr));
    EXPECT_EQ(-1, QIROFSPathEnum(nullptr, &none));
    EXPECT_EQ(2u, log.Find("fs_path_enum.cpp:", kDebug).size()) << log.Dump();

    log.Clear();
    EXPECT_EQ(0u, QIROFSGetFSAvailSize(nullptr));
    EXPECT_TRUE(log.Contains("fs_get_fs_avail_size.cpp(", kErr)) << log.Dump();
    EXPECT_TRUE(log.Contains(")bad parameter", kErr)) << log.Dump();
    log.Clear();
    EXPECT_EQ(0u, QIROFSGetFSAvailSize("/no/such/path"));
    EXPECT_EQ("", log.Dump());
}

// A mount point hidden under a later mount stays in the table, but statfs
// cannot reach it: logged, its slot empty, the call goes on.
TEST(FsInfoEdges, StatfsFailureEmptiesTheSlot)
{
    ASSERT_TRUE(MountFs("hidden", "/tmp/a/b", "tmpfs", 0, "size=1m"));
    ASSERT_TRUE(MountFs("cover", "/tmp/a", "tmpfs", 0, "size=1m"));
    LogCapture log;
    int rc = 0;
    EXPECT_EQ((std::vector<std::string>{"-", "cover"}), DevicesBySlot({"/tmp/a/b", "/tmp/a"}, &rc));
    EXPECT_EQ(1, rc);
    auto lines = log.Find("Failed to statfs /tmp/a/b", kErr);
    ASSERT_EQ(1u, lines.size()) << log.Dump();
    EXPECT_EQ(0u, lines[0].text.find("fs_info_get.cpp:"));
}

// Runs body in a child with a mount namespace of its own; true when the
// child's checks passed (it exits 0).
template <typename F>
bool InChild(F body)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE,
                                                  nullptr) == 0 && body()
                  ? 0
                  : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(FsInfoEdges, MountTableCannotBeOpened)
{
    LogCapture log;
    EXPECT_TRUE(InChild([] {
        if (umount2("/proc", MNT_DETACH) != 0)
            return false;
        ListPtr list = MakeList({"/"});
        FS_INFO *sentinel[1];
        FS_INFO **rgp = sentinel;
        FS_INFO untouched;
        FS_INFO *info = &untouched;
        QKIT_LIST *p = list.get();
        return FSInfoGetAll(list.get(), &rgp) == -1 && rgp == nullptr &&
               FSInfoGet("/", &info) == -1 && info == &untouched &&
               QIROFSPathEnum(nullptr, &p) == -1 && p->nItem == 1;
    }));
    // FSInfoGetAll fails twice (once on its own, once for FSInfoGet).
    const std::string noTable = "Failed to open /proc/mounts, errno=No such file or directory";
    EXPECT_EQ(2u, log.Find(noTable, kErr).size()) << log.Dump();
    EXPECT_EQ(1u, log.Find("FSInfoGetAll(): rgpFSInfo is NULL", kErr).size()) << log.Dump();
    EXPECT_EQ(1u, log.Find(noTable, kDebug).size()) << log.Dump();
}

#if defined(__SANITIZE_ADDRESS__)
#define QIRO_NO_ADDRESS_LIMIT 1  // the sanitizer's shadow memory needs it
#endif

// Out of memory, made real by a cap on the child's address space.
TEST(FsInfoEdges, OutOfMemory)
{
#ifdef QIRO_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "an address-space cap breaks the sanitizer's allocator";
#else
    LogCapture log;
    EXPECT_TRUE(InChild([] {
        // A full list of so many items that FSInfoGetAll's pointer array
        // (8 bytes a slot) and the list's doubling both need fresh mappings
        // larger than any the allocator keeps (64 MiB), which the cap
        // below refuses.
        const int n = 9 << 20;
        QKIT_LIST *list = QKITListAlloc(n * 9 + 64);
        if (list == nullptr)
            return false;
        for (int i = 0; i < n; i++) {
            if (QKITListAppend(&list, "") < 0)
                return false;
        }
        FILE *fp = fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (fp == nullptr || fscanf(fp, "%lu", &pages) != 1)
            return false;
        fclose(fp);
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = pages * (unsigned long)sysconf(_SC_PAGESIZE) + (4 << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            return false;

        QKITErrSet(0, nullptr, 0);
        FS_INFO *sentinel[1];
        FS_INFO **rgp = sentinel;
        bool ok = FSInfoGetAll(list, &rgp) == -1 && rgp == nullptr &&
                  QKITErrGet() == QKIT_ERR_OUT_OF_MEMORY &&
                  strcmp(QKITErrFileGet(), "fs_info_get.cpp") == 0;
        // A failed append ends the enumeration as a failure; the list keeps
        // what it held.
        QKITErrSet(0, nullptr, 0);
        QKIT_LIST *p = list;
        ok = ok && QIROFSPathEnum(nullptr, &p) == -1 && QKITErrGet() == QKIT_ERR_OUT_OF_MEMORY &&
             p == list && p->nItem >= n && strcmp(QKITListGet(p, n), "/") == 0;
        return ok;
    }));
    EXPECT_TRUE(log.Contains("Failed to calloc for FS_INFO pointer array", kErr)) << log.Dump();
#endif
}

} // namespace
