// Fixtures of the flash and archive step tests: an appliance with its
// platform settings and version files, a target volume of a chosen size, and
// an unpacked patch with real boot images, a real xz archive and a checksum
// file made by the cksum stand-in.
#ifndef UPDATER_TEST_UPDATE_FIXTURE_H
#define UPDATER_TEST_UPDATE_FIXTURE_H

#include "sandbox.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace updtest {

// The patch directory of the tests: blanks and a quote in its name, so that
// a command line that does not quote it fails.
extern const char kPatchDir[];
extern const char kVolume[];

// "/etc.defaults/qiroinfo.conf" (the "unique" of the fixtures and
// supportraid, so that the system partition is "/dev/md0", plus extra) and
// "/etc.defaults/VERSION" of the running system.
bool WritePlatform(const std::string &extra = "");

// A real xz archive of cbRaw bytes of 7-bit noise (it barely compresses,
// and xz decodes it at some 20 MB/s).
bool MakeXzArchive(const std::string &path, uint64_t cbRaw);

using qirotest::Noise;

struct PatchContent {
    bool bBootImages = true;        // zImage, rd.gz, grub_cksum.qiro
    bool bGrubCksum = true;         // the required "grub_cksum.qiro"
    uint64_t cbArchive = 64 * 1024; // hda1.tgz's content; 0: no hda1.tgz
    bool bPackages = true;          // packages/, indexdb.txz, qirohdpack_img.txz
    std::string ubootScript;        // "uboot_do_upd.sh" when not empty
    std::vector<std::string> extraFiles; // more plain files, each with noise
};

// Makes kPatchDir with VERSION and what content asks for, then its
// "checksum.qiro" listing every file.
bool BuildPatch(const PatchContent &content);

// Enters kPatchDir as the run does: the current directory and gUpdateDir.
bool EnterPatch();

// A target volume: an ext4 loop device of cbSize bytes mounted at kVolume.
class Volume {
public:
    bool Create(uint64_t cbSize);
    // Free KB as the archive step computes it (f_bavail * f_bsize >> 10),
    // after a sync so that freed blocks count.
    uint64_t FreeKB() const;

private:
    qirotest::LoopDevice dev_;
};

// Mounts "/dev/md0" (the system partition) at dir for a look at it.
bool MountSystemPartition(const std::string &dir);

// True when something is mounted at dir.
bool IsMounted(const std::string &dir);

// Lines of a text file.
std::vector<std::string> Lines(const std::string &text);

} // namespace updtest

#endif
