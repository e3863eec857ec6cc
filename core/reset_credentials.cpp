// Switching the process to a user's credentials.
//
// Runs as root, typically in a freshly forked child just before it executes
// a program. Every failure goes to the system log under LOG_AUTH, since a
// switch that did not happen is a security event; the error record is left
// alone.

#include "qkit.h"

#include <errno.h>
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#define CRED_LOG(...) syslog(LOG_AUTH | LOG_ERR, __VA_ARGS__)

// Size of the buffer for the reentrant password-database lookups.
static const long kDefaultLookupSize = 16384;
// Group id of a program file that asks for a temporary switch.
static const gid_t kTemporaryGroup = 1;

namespace {

// Text of an error number, through the thread-safe form of strerror.
struct ErrorText {
    char buf[8192];
    const char *text;

    explicit ErrorText(int err)
    {
        memset(buf, 0, sizeof(buf));
        text = strerror_r(err, buf, sizeof(buf));
    }
};

// The lookup buffer, freed on every way out.
struct LookupBuffer {
    long size = 0;
    char *data = NULL;

    ~LookupBuffer() { free(data); }

    bool Allocate()
    {
        size = sysconf(_SC_GETPW_R_SIZE_MAX);
        if (size == -1)
            size = kDefaultLookupSize;
        data = (char *)malloc((size_t)size);
        if (data == NULL) {
            CRED_LOG("ERROR: malloc(%ld) [%s]", size, ErrorText(errno).text);
            return false;
        }
        return true;
    }
};

// The user database functions would crash on a missing name.
bool NameGiven(const char *szName)
{
    if (szName != NULL)
        return true;
    CRED_LOG("ERROR: name shall NOT be NULL");
    return false;
}

bool CredInitGroups(const char *szName, gid_t group)
{
    if (!NameGiven(szName))
        return false;
    if (initgroups(szName, group) == 0)
        return true;
    CRED_LOG("ERROR: initgroups(%s, %d) [%s]", szName, (int)group, ErrorText(errno).text);
    return false;
}

// Sets only the effective ids, group first while the user id may still
// allow it.
bool CredSetEffective(uid_t user, gid_t group)
{
    if (getegid() != group && setresgid((gid_t)-1, group, (gid_t)-1) != 0)
        return false;
    if (geteuid() != user && setresuid((uid_t)-1, user, (uid_t)-1) != 0)
        return false;
    return true;
}

bool CredUseTemporary(uid_t owner, gid_t group)
{
    (void)owner;
    return group == kTemporaryGroup;
}

bool CredApply(bool temporary, struct passwd pw)
{
    if (!CredInitGroups(pw.pw_name, pw.pw_gid))
        return false;
    if (temporary)
        return CredSetEffective(pw.pw_uid, pw.pw_gid);
    if (setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0)
        return false;
    return setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) == 0;
}

} // namespace

bool ResetCredentials(struct passwd pw, bool temporary)
{
    if (!CredSetEffective(0, 0)) {
        CRED_LOG("ERROR: You shall not pass by ResetCredentials!");
        return false;
    }
    return CredApply(temporary, pw);
}

bool ResetCredentialsByName(const char *szName, bool temporary)
{
    if (!CredSetEffective(0, 0)) {
        CRED_LOG("ERROR: You shall not pass by ResetCredentialsByName!");
        return false;
    }
    return ResetCredentialsByNameImpl(szName, temporary);
}

bool ResetCredentialsByName(const std::string &name, bool temporary)
{
    return ResetCredentialsByName(name.c_str(), temporary);
}

bool ResetCredentialsByExecutable(const char *szPath, bool followLinks)
{
    if (!CredSetEffective(0, 0)) {
        CRED_LOG("ERROR: You shall not pass by ResetCredentialsByExecutable!");
        return false;
    }
    return ResetCredentialsByExecutableImpl(szPath, followLinks);
}

bool ResetCredentialsByExecutable(const std::string &path, bool followLinks)
{
    return ResetCredentialsByExecutable(path.c_str(), followLinks);
}

bool ResetCredentialsByNameImpl(const char *szName, bool temporary)
{
    if (!NameGiven(szName))
        return false;

    LookupBuffer buffer;
    if (!buffer.Allocate())
        return false;

    struct passwd pw;
    struct passwd *pFound = NULL;
    int rc = getpwnam_r(szName, &pw, buffer.data, (size_t)buffer.size, &pFound);
    if (pFound == NULL) {
        CRED_LOG("ERROR: getpwnam(%s) [%s]", szName, rc == 0 ? "Name not found" : ErrorText(rc).text);
        return false;
    }
    return CredApply(temporary, pw);
}

bool ResetCredentialsByNameImpl(const std::string &name, bool temporary)
{
    return ResetCredentialsByNameImpl(name.c_str(), temporary);
}

bool ResetCredentialsByExecutableImpl(const char *szPath, bool followLinks)
{
    if (szPath == NULL) {
        CRED_LOG("ERROR: path shall NOT be NULL");
        return false;
    }

    struct stat st;
    if ((followLinks ? stat(szPath, &st) : lstat(szPath, &st)) != 0) {
        CRED_LOG("ERROR: stat(%s) [%s]", szPath, ErrorText(errno).text);
        return false;
    }

    LookupBuffer buffer;
    if (!buffer.Allocate())
        return false;

    struct passwd pw;
    struct passwd *pFound = NULL;
    int rc = getpwuid_r(st.st_uid, &pw, buffer.data, (size_t)buffer.size, &pFound);
    if (pFound == NULL) {
        CRED_LOG("ERROR: getpwuid(%d) [%s]", (int)st.st_uid, rc == 0 ? "UID not found" : ErrorText(rc).text);
        return false;
    }
    // The entry's ids are applied; the file's group only picks the kind.
    return CredApply(CredUseTemporary(st.st_uid, st.st_gid), pw);
}

bool ResetCredentialsByExecutableImpl(const std::string &path, bool followLinks)
{
    return ResetCredentialsByExecutableImpl(path.c_str(), followLinks);
}
