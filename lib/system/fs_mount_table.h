// Reading the kernel's mount table, shared by the file-system queries.
#ifndef QIRO_FS_MOUNT_TABLE_H
#define QIRO_FS_MOUNT_TABLE_H

#include <mntent.h>
#include <stdio.h>
#include <string.h>

// "/proc/mounts", read entry by entry with the re-entrant reader into a
// line buffer of its own, so that calls from several threads keep apart.
// Union-mount (aufs) entries are passed over: their branches are listed
// on their own.
class FsMountTable {
public:
    FsMountTable() : fp_(setmntent("/proc/mounts", "r")) {}
    ~FsMountTable()
    {
        if (fp_ != NULL)
            endmntent(fp_);
    }
    FsMountTable(const FsMountTable &) = delete;
    FsMountTable &operator=(const FsMountTable &) = delete;

    // False when the table could not be opened (errno tells why).
    bool IsOpen() const { return fp_ != NULL; }

    // The next entry, valid until the next call; NULL at the end.
    const struct mntent *Next()
    {
        while (getmntent_r(fp_, &ent_, line_, sizeof(line_)) != NULL) {
            if (strcmp(ent_.mnt_type, "aufs") != 0)
                return &ent_;
        }
        return NULL;
    }

private:
    FILE *fp_;
    struct mntent ent_;
    char line_[4096];
};

#endif
