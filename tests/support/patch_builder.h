// Unpacked update patches and the appliance they are installed on, for
// end-to-end runs of the updater, the demo and the benchmark.
//
// Use inside the sandbox:
//     qirotest::PatchLayout layout;                  // a complete, valid patch
//     ASSERT_TRUE(qirotest::WriteAppliance());    // platform files of the system
//     ASSERT_TRUE(qirotest::SeedBootPartition()); // old images on /dev/qiroboot2
//     ASSERT_TRUE(qirotest::BuildPatch(layout));    // layout.dir with the program in it
// then run layout.dir + "/updater".
#ifndef QIROTEST_PATCH_BUILDER_H
#define QIROTEST_PATCH_BUILDER_H

#include <stdint.h>

#include <map>
#include <string>

namespace qirotest {

// The model identifier ("unique") of the appliance that WriteAppliance makes.
extern const char kApplianceUnique[];

// "/etc.defaults/qiroinfo.conf" (kApplianceUnique, RAID, so that the system
// partition is "/dev/md0", plus extraConf lines) and "/etc.defaults/VERSION"
// of the running system, at build 8000 unless told otherwise.
bool WriteAppliance(int buildNumber = 8000, const std::string &extraConf = "");

struct PatchLayout {
    std::string dir = "/volume1/upd@te";  // where the patch is unpacked
    std::string program;                  // the updater to copy in as "updater"
    std::string unique = kApplianceUnique;
    int major = 6;
    int minor = 2;
    int buildNumber = 8100;
    // Bytes of the system archive's content: a tar of one file of 7-bit
    // noise, compressed with xz into "hda1.tgz"; 0: no "hda1.tgz".
    uint64_t cbArchive = 256 * 1024;
    // "extractsize" in KB; below 0: what the archive needs.
    int64_t extractKB = -1;
    int64_t packageExtractKB = 16;        // "packageextractsize"
    bool bPackages = true;  // "packages/", "indexdb.txz", "qirohdpack_img.txz"
    bool bGrubCksum = true; // the required "grub_cksum.qiro"
    // More files (name -> content), listed in "checksum.qiro" too, such as
    // "noflashupdate" or "vender". Mode 0755 when the content starts "#!".
    std::map<std::string, std::string> extraFiles;
};

// Makes layout.dir afresh: "VERSION", the boot images "zImage", "rd.gz",
// "grub_cksum.qiro" (each starting "new <name>"), "hda1.tgz", the package
// archives, the program as "updater", then "checksum.qiro" of them all
// (made with the cksum stand-in, which it puts in place). The raw tar of
// the system archive is kept at ArchiveTarPath().
bool BuildPatch(const PatchLayout &layout);
// Where BuildPatch keeps the uncompressed system archive (outside the patch).
std::string ArchiveTarPath();

// The images that the boot partition holds before an update: each starts
// "old <name>". With bLeftovers the partition also holds "hda1.tgz",
// "updater" and "VERSION" from an earlier update (the install removes them).
std::map<std::string, std::string> OldBootImages(bool bLeftovers);
// Replaces every file of "/dev/qiroboot2" by OldBootImages(bLeftovers) and
// their "checksum.qiro".
bool SeedBootPartition(bool bLeftovers = true);
// Every file of "/dev/qiroboot2" (name -> content), read through a private
// mount.
std::map<std::string, std::string> BootPartitionFiles();
// The regular files directly in dir (name -> content); empty when dir
// cannot be read.
std::map<std::string, std::string> FilesIn(const std::string &dir);

} // namespace qirotest

#endif
