#include "checksum_file.h"

#include "sandbox.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

namespace qirotest {

namespace {

const char kCksumPath[] = "/usr/bin/cksum";
const char kChecksumFileName[] = "checksum.qiro";

struct FixedSample {
    mode_t type;
    long offset;
    long sum;
};

const FixedSample kFixedSamples[] = {
    {S_IFBLK, 117, 2552},
    {S_IFCHR, 130, 1814},
    {S_IFIFO, 51, 1824},
};

const long kEmptyFileSum = 2767;

// The sample of a regular file of at least one byte.
bool ContentSample(const std::string &path, long size, long offset, long *pOffset, long *pSum)
{
    if (offset >= size - 3)
        offset = offset > 3 ? offset - 4 : (size < 4 ? 0 : size - 4);
    std::string content = ReadFile(path);
    if ((long)content.size() != size)
        return false;
    long sum = 0;
    for (long i = offset; i < offset + 4 && i < size; i++)
        sum += (unsigned char)content[(size_t)i];
    *pOffset = offset;
    *pSum = sum;
    return true;
}

void NamesCollect(const std::string &dir, const std::string &prefix, std::vector<std::string> *pNames)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    struct dirent *de;
    while ((de = readdir(d)) != nullptr) {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
            continue;
        std::string name = prefix + de->d_name;
        if (name == kChecksumFileName)
            continue;
        struct stat st;
        if (lstat((dir + "/" + de->d_name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            NamesCollect(dir + "/" + de->d_name, name + "/", pNames);
        else
            pNames->push_back(name);
    }
    closedir(d);
}

} // namespace

bool InstallCksum()
{
    std::string program = ReadFile(QIRO_CKSUM_STANDIN);
    return !program.empty() && WriteFile(kCksumPath, program, 0755);
}

bool ChecksumEntryMake(const std::string &dir, const std::string &name, ChecksumEntry *pEntry,
                       long offset)
{
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    ChecksumEntry entry;
    entry.name = name;
    for (const FixedSample &fixed : kFixedSamples) {
        if ((st.st_mode & S_IFMT) == fixed.type) {
            entry.crc = entry.size = "0";
            entry.pos = fixed.offset;
            entry.sum = fixed.sum;
            *pEntry = entry;
            return true;
        }
    }
    const long size = st.st_size;
    if (offset < 0)
        offset = size / 2;
    if (S_ISLNK(st.st_mode)) {
        entry.crc = "0";
        entry.size = std::to_string(size);
        entry.pos = size + offset;
        entry.sum = offset;
        *pEntry = entry;
        return true;
    }

    std::string out;
    if (RunExitCode({kCksumPath, "-o", "3", path}, &out) != 0)
        return false;
    std::istringstream words(out);
    words >> entry.crc >> entry.size;
    if (entry.size != std::to_string(size))
        return false;
    if (size == 0) {
        entry.pos = 0;
        entry.sum = kEmptyFileSum;
    } else {
        if (!ContentSample(path, size, offset, &offset, &entry.sum))
            return false;
        entry.pos = size + offset;
    }
    *pEntry = entry;
    return true;
}

std::string ChecksumLine(const ChecksumEntry &entry)
{
    return entry.crc + " " + entry.size + " " + entry.name + " " + std::to_string(entry.pos) + " " +
           std::to_string(entry.sum) + "\n";
}

std::string ChecksumTrailer(const std::vector<ChecksumEntry> &entries)
{
    long sizes = 0;
    long poses = 0;
    long sums = 0;
    for (const ChecksumEntry &entry : entries) {
        sizes += std::stol(entry.size);
        poses += entry.pos;
        sums += entry.sum;
    }
    return "#Qirocksum " + std::to_string(sizes) + " " + std::to_string(poses) + " " +
           std::to_string(sums) + "\n";
}

bool ChecksumFileWrite(const std::string &dir, bool bTrailer)
{
    std::vector<std::string> names;
    NamesCollect(dir, "", &names);
    std::sort(names.begin(), names.end());
    std::vector<ChecksumEntry> entries;
    std::string text;
    for (const std::string &name : names) {
        ChecksumEntry entry;
        if (!ChecksumEntryMake(dir, name, &entry))
            return false;
        entries.push_back(entry);
        text += ChecksumLine(entry);
    }
    if (bTrailer)
        text += ChecksumTrailer(entries);
    return WriteFile(dir + "/" + kChecksumFileName, text);
}

} // namespace qirotest
