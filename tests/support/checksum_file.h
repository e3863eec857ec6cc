// "checksum.qiro" files for test fixtures, made the way the appliance's
// writers make them.
//
// A checksum file lists the files of a directory, one line each:
//     CRC SIZE NAME POS SUM
// CRC and SIZE are the first two words of "/usr/bin/cksum -o 3" for the file
// ("0" and "0" for devices and FIFOs, "0" and the link size for symbolic
// links), NAME is relative to the directory, POS is SIZE plus the sample
// offset and SUM the sample: the sum of the (up to) four bytes at the offset.
// An optional trailer "#Qirocksum SIZES POSES SUMS" carries the totals.
//
// Use inside the sandbox:
//     ASSERT_TRUE(qirotest::InstallCksum());       // once per test
//     ASSERT_TRUE(qirotest::ChecksumFileWrite(dir)); // lists every file below dir
// or build lines one by one with ChecksumEntryMake and ChecksumLine to craft
// broken files.
#ifndef QIROTEST_CHECKSUM_FILE_H
#define QIROTEST_CHECKSUM_FILE_H

#include <string>
#include <vector>

namespace qirotest {

// Puts the stand-in of the appliance's "/usr/bin/cksum" in place: it takes
// "-o 3" and prints the POSIX CRC, the size and the name.
bool InstallCksum();

struct ChecksumEntry {
    std::string crc;
    std::string size;
    std::string name;
    long pos = 0;
    long sum = 0;
};

// The entry of dir/name. The sample lies at offset (the middle of the file
// when offset < 0), moved back as the appliance does when fewer than four
// bytes follow it. Devices, FIFOs and empty files get their fixed samples.
// CRC and size of other files come from "/usr/bin/cksum -o 3".
bool ChecksumEntryMake(const std::string &dir, const std::string &name, ChecksumEntry *pEntry,
                       long offset = -1);
// "CRC SIZE NAME POS SUM\n".
std::string ChecksumLine(const ChecksumEntry &entry);
// "#Qirocksum SIZES POSES SUMS\n", the totals of entries.
std::string ChecksumTrailer(const std::vector<ChecksumEntry> &entries);

// Writes dir/checksum.qiro listing every entry below dir but directories and
// the checksum file itself (names relative to dir, sorted), followed by the
// trailer when bTrailer is set.
bool ChecksumFileWrite(const std::string &dir, bool bTrailer = false);

} // namespace qirotest

#endif
