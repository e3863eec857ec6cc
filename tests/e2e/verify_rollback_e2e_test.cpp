// Whole runs of the real program on the boot partitions whose installed
// images do not verify at first: the five install-and-verify attempts, the
// rollback that follows when none of them holds, and a rollback that cannot
// mount the boot partition.
#include "updater_e2e.h"

#include "log_capture.h"
#include "progress_recorder.h"
#include "sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <syslog.h>
#include <unistd.h>

#include <algorithm>

using e2e::Exists;
using e2e::LastProgress;
using e2e::RunUpdater;
using e2e::UpdateLogTexts;
using e2e::kPatch;
using e2e::kBackup;
using qirotest::ReadFile;

namespace {

// One line per look of the cksum stand-in at the installed zImage.
const char kZImageLooks[] = "/tmp/zimage-looks";

// The attempt numbers of the "failed to verify images, retry %d" lines, in
// the order logged; each line must be an error.
std::vector<int> RetryNumbers(qirotest::LogCapture &log)
{
    const std::string needle = "failed to verify images, retry ";
    std::vector<int> numbers;
    for (const qirotest::LogLine &line : log.Find(needle)) {
        EXPECT_EQ(LOG_ERR, line.priority & 7) << line.text;
        numbers.push_back(std::stoi(line.text.substr(line.text.find(needle) + needle.size())));
    }
    return numbers;
}

// The first `damages` times that "cksum -o 3 /tmp/bootmnt/zImage" runs,
// the stand-in damages the installed zImage on the partition before the
// real tool reads it: that verification fails because of what the
// partition holds, and only an attempt that installs the image again can
// make a later one hold.
std::string DamagingCksum(int damages)
{
    return "#!/bin/sh\n"
           "for f; do :; done\n"
           "if [ \"$f\" = /tmp/bootmnt/zImage ]; then\n"
           "  echo look >> " + std::string(kZImageLooks) + "\n"
           "  if [ \"$(wc -l < " + kZImageLooks + ")\" -le " + std::to_string(damages) + " ]; then\n"
           "    printf damaged | dd of=\"$f\" conv=notrunc status=none\n"
           "  fi\n"
           "fi\n"
           "exec " + e2e::BoundTool::RealPath("/usr/bin/cksum") + " \"$@\"\n";
}

struct VerifyCase {
    const char *name;
    int failures;   // verifications that fail before one holds (5: none holds)
    int exitCode;
};

// Names the case in test listings (instead of its bytes).
void PrintTo(const VerifyCase &c, std::ostream *os)
{
    *os << c.name;
}

class VerifyAttemptsE2E : public testing::TestWithParam<VerifyCase> {};

// Each attempt installs the images again and verifies them after a pause;
// the fifth failure rolls the partition back to what it held before the
// run (every image the patch carries was there, so the restore is exact)
// and the backup goes.
TEST_P(VerifyAttemptsE2E, RetriesThenHoldsOrRollsBack)
{
    const VerifyCase &c = GetParam();
    const bool bHolds = c.failures < 5;
    qirotest::LogCapture log;
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(qirotest::SeedBootPartition(true));
    const std::map<std::string, std::string> before = qirotest::BootPartitionFiles();
    ASSERT_TRUE(e2e::BuildPatch());
    e2e::BoundTool cksum("/usr/bin/cksum", DamagingCksum(c.failures));
    ASSERT_TRUE(cksum.Ok());
    unlink(kZImageLooks);
    qirotest::ProgressRecorder progress;
    ASSERT_TRUE(progress.Ok());

    EXPECT_EQ(c.exitCode, RunUpdater({}).exitCode) << log.Dump();

    std::vector<int> attempts;
    for (int i = 0; i < c.failures; i++)
        attempts.push_back(i);
    EXPECT_EQ(attempts, RetryNumbers(log)) << log.Dump();
    const std::string looks = ReadFile(kZImageLooks);
    EXPECT_EQ(bHolds ? c.failures + 1 : 5, std::count(looks.begin(), looks.end(), '\n'))
        << "one look per verification";
    std::vector<std::string> values = progress.Values();
    std::vector<std::string> flash = {"A:10", "P:0", "P:10", "P:30", "P:40"};
    flash.insert(flash.end(), 5, "P:60");  // one install per attempt
    flash.push_back(bHolds ? "P:70" : "P:-21");
    EXPECT_EQ(flash, std::vector<std::string>(values.begin(),
                                              values.begin() + (long)std::min(values.size(),
                                                                              flash.size())));
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(bHolds ? "R:0" : "P:-21", values.back());

    const std::map<std::string, std::string> after = qirotest::BootPartitionFiles();
    if (bHolds) {
        EXPECT_TRUE(ReadFile(kPatch + "/zImage") == after.at("zImage"))
            << testing::PrintToString(e2e::Brief(after));
        EXPECT_EQ("Congratulations!! The update has been completed!!", UpdateLogTexts().back());
    } else {
        EXPECT_TRUE(before == after) << "before: " << testing::PrintToString(e2e::Brief(before))
                                     << "\nafter: " << testing::PrintToString(e2e::Brief(after));
        EXPECT_EQ("Failed to accomplish the update! (errno = 21)", UpdateLogTexts().back());
        EXPECT_FALSE(log.Contains("fail to rollback flash")) << log.Dump();
    }
    EXPECT_FALSE(Exists(kBackup));
    unlink(kZImageLooks);
}

INSTANTIATE_TEST_SUITE_P(Runs, VerifyAttemptsE2E,
                         testing::Values(VerifyCase{"FailingFiveTimesRollsBack", 5, 21},
                                         VerifyCase{"FailingFourTimesThenHolding", 4, 0}),
                         [](const testing::TestParamInfo<VerifyCase> &info) {
                             return std::string(info.param.name);
                         });

// The archive step fails after the images were installed, and by then the
// boot partition cannot be mounted any more: nothing can be restored, so
// the partition stays as the install left it and the backup, the only good
// copy of the old images, stays whole.
TEST(RollbackE2E, UnmountableBootPartitionKeepsTheBackup)
{
    const std::string head = "/tmp/qiroboot2-head";
    qirotest::LogCapture log;
    ASSERT_TRUE(qirotest::WriteAppliance());
    ASSERT_TRUE(qirotest::SeedBootPartition(true));
    const std::map<std::string, std::string> before = qirotest::BootPartitionFiles();
    ASSERT_TRUE(e2e::BuildPatch());
    {
        // The decompression keeps the head of the partition aside, wipes
        // it (superblock included) and fails.
        e2e::BoundTool xz("/usr/bin/xz",
                          "#!/bin/sh\n"
                          "dd if=/dev/qiroboot2 of=" + head + " bs=64k count=4 status=none\n"
                          "dd if=/dev/zero of=/dev/qiroboot2 bs=64k count=4 conv=notrunc "
                          "status=none\n"
                          "exit 1\n");
        ASSERT_TRUE(xz.Ok());

        EXPECT_EQ(26, RunUpdater({}).exitCode) << log.Dump();
    }

    EXPECT_TRUE(log.Contains("fail to rollback flash (mount)")) << log.Dump();
    // Still marked complete, so that a later run keeps it.
    std::map<std::string, std::string> backup = qirotest::FilesIn(kBackup);
    EXPECT_EQ(1u, backup.erase(".manifest"));
    EXPECT_TRUE(before == backup)
        << "before: " << testing::PrintToString(e2e::Brief(before))
        << "\nbackup: " << testing::PrintToString(e2e::Brief(backup));
    EXPECT_EQ("C:-26", LastProgress());
    EXPECT_EQ("Failed to accomplish the update! (errno = 26)", UpdateLogTexts().back());

    // With its head back the partition mounts again and shows the images
    // that the install left.
    ASSERT_EQ(0, qirotest::RunExitCode({"/bin/dd", "if=" + head, "of=/dev/qiroboot2", "bs=64k",
                                        "conv=notrunc", "status=none"}));
    unlink(head.c_str());
    EXPECT_TRUE(ReadFile(kPatch + "/zImage") == qirotest::BootPartitionFiles()["zImage"]);
}

} // namespace
