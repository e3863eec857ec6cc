// "mkdir -p" with owner and mode for what it creates.
#include "qirosystem.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

namespace {

struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};

// Sets the umask to 0 while it lives when an exact mode is asked for.
class UmaskScope {
public:
    explicit UmaskScope(bool bExact) : bExact_(bExact), old_(bExact ? umask(0) : 0) {}
    ~UmaskScope()
    {
        if (bExact_)
            umask(old_);
    }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    bool bExact_;
    mode_t old_;
};

// Makes one component; 0, or -1 with errno set.
int MakeComponent(const char *szPrefix, int bReplaceNonDir, bool bLast, bool bChown, uid_t uid,
                  gid_t gid, mode_t mode)
{
    struct stat st;
    if (stat(szPrefix, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return 0;
        if (!bReplaceNonDir) {
            if (bLast) {
                errno = EEXIST;
                QKIT_ERR_SET(QKIT_ERR_FILE_EXISTS);
            } else {
                errno = ENOTDIR;
                QKIT_ERR_SET(QKIT_ERR_NOT_DIR);
            }
            return -1;
        }
        // Should the unlink fail, the mkdir below reports it.
        unlink(szPrefix);
    }
    if (mkdir(szPrefix, mode) == 0) {
        if (bChown && chown(szPrefix, uid, gid) != 0) {
            // The owner is best effort, as with "mkdir -p" and a later chown.
        }
        return 0;
    }
    if (errno == EEXIST) {
        // Someone else may have made it meanwhile.
        if (stat(szPrefix, &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return 0;
            errno = EEXIST;
        }
    }
    QKIT_ERR_SET(QKIT_ERR_MKDIR_FAILED);
    return -1;
}

} // namespace

int QIROFSMkdirP(const char *szPath, const char **pszErrPos, int bReplaceNonDir, uid_t uid,
                 gid_t gid, mode_t mode)
{
    if (szPath == NULL) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE__, __LINE__,
               "((void *)0) != szPath", 0);
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (*szPath == '\0') {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE__, __LINE__,
               "0 != *szPath", 0);
        QKIT_ERR_SET(QKIT_ERR_BAD_PARAMETERS);
        return -1;
    }
    std::unique_ptr<char, FreeDeleter> copy(strdup(szPath));
    if (!copy) {
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *s = copy.get();

    const bool bExactMode = mode != (mode_t)-1;
    UmaskScope umaskScope(bExactMode);
    if (!bExactMode)
        mode = 0777;
    const bool bChown = uid != (uid_t)-1 || gid != (gid_t)-1;
    if (bChown) {
        if (uid == (uid_t)-1)
            uid = geteuid();
        if (gid == (gid_t)-1)
            gid = getegid();
    }

    // Each prefix that ends before a "/" or at the end is one component;
    // a leading "/" belongs to the first one.
    size_t pos = (s[0] == '/') ? 1 : 0;
    for (;;) {
        while (s[pos] != '\0' && s[pos] != '/')
            pos++;
        const char delim = s[pos];
        const bool bLast = delim == '\0' || s[pos + 1] == '\0';
        s[pos] = '\0';
        int rc = MakeComponent(s, bReplaceNonDir, bLast, bChown, uid, gid, mode);
        s[pos] = delim;
        if (rc != 0 || bLast) {
            if (pszErrPos != NULL)
                *pszErrPos = szPath + pos;
            return rc;
        }
        pos++;
    }
}
