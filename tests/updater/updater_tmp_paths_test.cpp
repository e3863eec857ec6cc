// The updater's files at fixed paths in /tmp: the progress and message
// files, the boot partition's checksum file while it is rebuilt
// ("/tmp/checksum.qiro.tmp") and the recover list of the system-migration
// copy ("/tmp/checksum.qiro.recover"). Anyone may put a link, a FIFO or a
// directory there, before the step or in the moment between the removal of
// a temporary and its use; the step then neither writes through it nor
// waits on it: it uses a regular file of its own or fails as documented.
#include "updater.h"

#include "boot_fixture.h"
#include "bounded_run.h"
#include "log_capture.h"
#include "sandbox.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <string>

using qirotest::BoundedResult;
using qirotest::FileExists;
using qirotest::ReadFile;
using qirotest::RemoveTree;
using qirotest::RunBounded;
using qirotest::WriteFile;

namespace {

const char kVictim[] = "/tmp/victim";
const char kPrecious[] = "precious: not to be touched\n";
// Far longer than any of these steps takes; a step waiting on a FIFO never
// ends.
const int kBoundSeconds = 30;

// What may stand at a fixed path; each leaves kVictim as it was when
// nothing is written through it.
struct Plant {
    const char *what;
    const char *command;  // a shell command with "$P" for the path
};

const Plant kPlants[] = {
    {"link to another file", "/bin/ln -s /tmp/victim \"$P\""},
    {"link to nothing", "/bin/ln -s /tmp/nowhere \"$P\""},
    {"FIFO", "/bin/mkfifo \"$P\""},
    {"directory", "/bin/mkdir \"$P\""},
};

bool PlantAt(const Plant &plant, const std::string &path)
{
    return qirotest::RunExitCode(
               {"/bin/sh", "-c", std::string("P='") + path + "'; " + plant.command}) == 0;
}

mode_t TypeAt(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Replaces /bin/<tool> with a script that runs the machine's tool and then,
// when an argument is trigger, runs plant: someone putting something at a
// path in the moment after the tool ran. restore() puts the tool back.
class PlantingTool {
public:
    bool Install(const std::string &tool, const std::string &trigger, const std::string &plant)
    {
        path_ = "/bin/" + tool;
        real_ = "/run/" + tool + ".real";
        if (!FileExists(real_) && qirotest::RunExitCode({"/bin/cp", path_, real_}) != 0)
            return false;
        return qirotest::InstallTool(path_, "#!/bin/sh\n" + real_ + " \"$@\"\ns=$?\n"
                                            "for a in \"$@\"; do\n  if [ \"$a\" = '" + trigger +
                                                "' ]; then " + plant + "; fi\ndone\nexit $s\n");
    }
    ~PlantingTool()
    {
        if (!real_.empty())
            qirotest::RunExitCode({real_ == "/run/cp.real" ? real_ : "/bin/cp", real_, path_});
    }

private:
    std::string path_, real_;
};

TEST(ProgressAndMessageFiles, OnlyARegularFileOfTheirOwnIsWritten)
{
    struct Writer {
        const char *what;
        const char *path;
        int (*write)();
    } writers[] = {
        {"progress", UPDT_PROGRESS_PATH, [] { return UPDTProgressSet('P', 10); }},
        {"message", UPDT_MESSAGE_PATH, [] { return UPDTMessageSet("extramsg", "text"); }},
    };
    for (const Writer &w : writers) {
        for (const Plant &plant : kPlants) {
            SCOPED_TRACE(std::string(w.what) + ", " + plant.what);
            ASSERT_TRUE(WriteFile(kVictim, kPrecious));
            ASSERT_TRUE(PlantAt(plant, w.path));
            const mode_t planted = TypeAt(w.path);

            BoundedResult r = RunBounded(w.write, kBoundSeconds);

            EXPECT_TRUE(r.bEnded);
            EXPECT_EQ(-1, r.value);
            EXPECT_EQ(kPrecious, ReadFile(kVictim));
            EXPECT_FALSE(FileExists("/tmp/nowhere"));
            EXPECT_EQ(planted, TypeAt(w.path));
            RemoveTree(w.path);
            unlink("/tmp/nowhere");
        }
        // A second name of another file is written no more than a link.
        SCOPED_TRACE(std::string(w.what) + ", hard link");
        ASSERT_EQ(0, link(kVictim, w.path));
        EXPECT_EQ(-1, w.write());
        EXPECT_EQ(kPrecious, ReadFile(kVictim));
        unlink(w.path);
    }
    unlink(kVictim);
}

// The install rebuilds the boot partition's checksum file in
// "/tmp/checksum.qiro.tmp", which the shell appends to after removing it.
// Something put there in between fails the install; nothing is appended to
// it or through it.
class ChecksumTempOfTheInstall : public qirotest::BootImageTest {};

TEST_F(ChecksumTempOfTheInstall, SomethingPutThereAfterTheRemovalFailsTheInstall)
{
    const std::string temp = "/tmp/checksum.qiro.tmp";
    MakePatch({"zImage", "rd.gz", "grub_cksum.qiro"});
    MakeBootPartition({"zImage", "rd.gz", "grub_cksum.qiro"});
    const std::string bootSums = ReadFile(Boot("checksum.qiro"));
    ASSERT_EQ(0, QIROBootInitPatch(rows_, kRows));

    for (const Plant &plant : kPlants) {
        SCOPED_TRACE(plant.what);
        ASSERT_TRUE(WriteFile(kVictim, kPrecious));
        PlantingTool rm;
        ASSERT_TRUE(rm.Install("rm", temp, std::string("P='") + temp + "'; " + plant.command));
        qirotest::LogCapture log;

        BoundedResult r =
            RunBounded([this] { return QIROBootInstallPatch(rows_, kRows, 0); }, kBoundSeconds);

        EXPECT_TRUE(r.bEnded);
        EXPECT_EQ(-1, r.value);
        EXPECT_EQ(kPrecious, ReadFile(kVictim));
        EXPECT_FALSE(FileExists("/tmp/nowhere"));
        EXPECT_EQ(bootSums, ReadFile(Boot("checksum.qiro")));
        EXPECT_TRUE(log.Contains("Failed to create /tmp/checksum.qiro.tmp", LOG_USER | LOG_ERR))
            << log.Dump();
        RemoveTree(temp);
        unlink("/tmp/nowhere");
    }
    unlink(kVictim);
}

// The system-migration copy gathers its checksum lines in
// "/tmp/checksum.qiro.recover" after removing the old list. Whatever
// someone tries to put there while the patch files are copied, the lines go
// into the step's own list, and from it into the recover patch. Should the
// list itself be replaced (only root could do so), nothing is appended
// through or waited on: the copy fails as documented.
TEST(RecoverList, LinesGoIntoTheStepsOwnListWhateverIsPutThere)
{
    const std::string list = UPDT_RECOVER_LIST;
    ASSERT_TRUE(updtest::WritePlatform());
    updtest::Volume volume;
    ASSERT_TRUE(volume.Create(32 << 20));

    for (bool bReplace : {false, true}) {
        for (const Plant &plant : kPlants) {
            SCOPED_TRACE(std::string(plant.what) + (bReplace ? ", replacing the list" : ""));
            ASSERT_TRUE(updtest::BuildPatch(updtest::PatchContent()));
            ASSERT_TRUE(updtest::EnterPatch());
            ASSERT_TRUE(WriteFile(kVictim, kPrecious));
            const std::string put =
                bReplace ? std::string("/bin/rm -f \"$P\"; ") + plant.command
                         : std::string("[ -e \"$P\" ] || [ -L \"$P\" ] || { ") + plant.command +
                               "; }";
            PlantingTool cp;
            ASSERT_TRUE(cp.Install("cp", "/tmpRoot/.qiro/patch", "P='" + list + "'; " + put));
            qirotest::LogCapture log;

            BoundedResult r = RunBounded(
                [] {
                    PatchVersionInfo patch = {};
                    patch.extractSize = 1 << 30;
                    return UPDTMoveUpgradeFiles(&patch, 0);
                },
                kBoundSeconds);

            EXPECT_TRUE(r.bEnded);
            EXPECT_EQ(0, r.value);  // the copy is not fatal on a single-head system
            EXPECT_EQ(kPrecious, ReadFile(kVictim));
            EXPECT_FALSE(FileExists("/tmp/nowhere"));
            ASSERT_TRUE(updtest::MountSystemPartition("/mnt/sys"));
            if (bReplace) {
                EXPECT_TRUE(log.Contains("fail to back up image to /tmpRoot/.qiro/patch"))
                    << log.Dump();
            } else {
                EXPECT_EQ(S_IFREG, TypeAt(list));
                EXPECT_EQ(0, QIROPatchChecksumVerify("/mnt/sys/.qiro/patch"));
            }
            qirotest::Unmount("/mnt/sys");

            ASSERT_EQ(0, chdir("/"));
            RemoveTree(list);
            unlink("/tmp/nowhere");
            for (const char *placed :
                 {"QiroUpgrade.tar", "QiroUpgrade.tar.gz", "QiroUpgradePackages",
                  "QiroUpgradeIndexdb.txz", "QiroUpgradeQirohdpackImg.txz", "checksum.qiro"})
                RemoveTree(std::string(updtest::kVolume) + "/" + placed);
        }
    }
    unlink(kVictim);
    unlink(UPDT_PROGRESS_PATH);
}

} // namespace
