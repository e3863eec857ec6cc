// The scene of the boot-image tests: the real boot partitions of the
// sandbox, a patch directory whose "checksum.qiro" the cksum stand-in made,
// the running system's version files and the target volume "/volume1".
#ifndef QIROTEST_BOOT_FIXTURE_H
#define QIROTEST_BOOT_FIXTURE_H

#include "updater.h"

#include "qirosystem.h"

#include "checksum_file.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

namespace qirotest {

// Blanks and shell characters: nothing may split or run from them.
const char kPatchDir[] = "/tmp/up d@te;$(touch /tmp/injected)";
const char kBootMnt[] = "/tmp/bootmnt";

// Content of n bytes that differs for every tag.
inline std::string ImageBytes(const std::string &tag, size_t n = 5000)
{
    std::string s;
    while (s.size() < n)
        s += tag + ":" + std::to_string(s.size()) + ";";
    return s.substr(0, n);
}

// Regular files at the top of dir, name -> content.
inline std::map<std::string, std::string> TopFiles(const std::string &dir)
{
    std::map<std::string, std::string> files;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return files;
    while (struct dirent *e = readdir(d)) {
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files[e->d_name] = ReadFile(path);
    }
    closedir(d);
    return files;
}

// The line of a checksum file whose name field is name, with its newline.
inline std::string ChecksumLineOf(const std::string &content, const std::string &name)
{
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string crc, size, field;
        if (fields >> crc >> size >> field && field == name)
            return line + "\n";
    }
    return "";
}

inline bool IsMounted(const std::string &dir)
{
    return ReadFile("/proc/mounts").find(" " + dir + " ") != std::string::npos;
}

// Value of the boot-lock semaphore, -1 when nobody has created it yet.
inline int BootLockValue()
{
    int id = semget(0x09335808, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

class BootImageTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InstallCksum());
        ASSERT_TRUE(WriteFile("/etc.defaults/qiroinfo.conf", "unique=\"qiro_x86_q100\"\n"));
        ASSERT_TRUE(WriteFile("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\n"
                                                       "buildphase=\"0\"\nbuildnumber=\"7200\"\n"));
        ASSERT_TRUE(MakeDirs(kPatchDir));
        ASSERT_TRUE(WriteFile(Patch("VERSION"),
                              "unique=\"qiro_x86_q100\"\nmajorversion=\"6\"\nminorversion=\"2\"\n"
                              "buildphase=\"0\"\nbuildnumber=\"7300\"\nextractsize=\"1\"\n"
                              "packageextractsize=\"1\"\nindexdbextractsize=\"1\"\n"
                              "qirohdpackimgextractsize=\"1\"\n"));
        ASSERT_EQ(0, chdir(kPatchDir));
        snprintf(gUpdateDir, sizeof(gUpdateDir), "%s", kPatchDir);
        snprintf(gVolumePath, sizeof(gVolumePath), "%s", "/volume1");
        gSupportEmmcBoot = 0;
        gIsGroupUpdate = 0;
        memcpy(rows_, gBootPatchTemplate, sizeof(gBootPatchTemplate));
    }

    void TearDown() override
    {
        if (IsMounted(kBootMnt))
            QIROBootPart2Umount();
        EXPECT_FALSE(FileExists("/tmp/injected"));
        chdir("/");
    }

    static std::string Patch(const std::string &name) { return std::string(kPatchDir) + "/" + name; }
    static std::string Boot(const std::string &name) { return std::string(kBootMnt) + "/" + name; }
    static std::string Backup(const std::string &name)
    {
        return std::string(gVolumePath) + "/qirob@ckup/" + name;
    }

    // The patch carries these images (and the checksum file over them).
    void MakePatch(std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            ASSERT_TRUE(WriteFile(Patch(name), ImageBytes(std::string("new ") + name)));
        ASSERT_TRUE(ChecksumFileWrite(kPatchDir));
    }

    // Boot partition 2, mounted at "/tmp/bootmnt", holds these images and a
    // checksum file over them.
    void MakeBootPartition(std::initializer_list<const char *> names)
    {
        ASSERT_EQ(0, QIROBootPart2Mount());
        for (const char *name : names)
            ASSERT_TRUE(WriteFile(Boot(name), ImageBytes(std::string("old ") + name)));
        ASSERT_TRUE(ChecksumFileWrite(kBootMnt));
    }

    BootPatchInfo rows_[UPDT_BOOT_IMAGE_ROWS];
    static const int kRows = UPDT_BOOT_IMAGE_ROWS;
};

} // namespace qirotest

#endif
