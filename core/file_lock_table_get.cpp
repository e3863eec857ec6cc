// The per-thread table of the library's lock files.
//
// Each thread reaches its own table through one process-wide thread key;
// the key's destructor closes the lock files when the thread ends, and a
// fork child handler closes them in every child, so that no child goes on
// holding (or later releasing) a lock that belongs to its parent.

#include "qkit.h"
#include "startup_order.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <syslog.h>

static pthread_key_t gLockTableKey;
static bool gLockTableKeyOk = false;

struct LockFile {
    const char *szLockPath;
    unsigned int lockId;
};

// The first rows are not in the order of their bits; callers find an entry
// by its id, never by its index.
static const LockFile kLockFiles[QKIT_LOCK_FILE_COUNT] = {
    {"/run/qirosdk/lock/lock_qiroinfo", 0x800},
    {"/run/qirosdk/lock/lock_pw", 0x10},
    {"/run/qirosdk/lock/lock_gr", 0x20},
    {"/run/qirosdk/lock/lock_rc", 0x80},
    {"/run/qirosdk/lock/lock_host", 0x100},
    {"/run/qirosdk/lock/lock_smb", 0x40},
    {"/run/qirosdk/lock/lock_exports", 0x200},
    {"/run/qirosdk/lock/lock_nw", 0x400},
    {"/run/qirosdk/lock/lock_apple", 0x1000},
    {"/run/qirosdk/lock/lock_snmp", 0x2000},
    {"/run/qirosdk/lock/lock_win", 0x4000},
    {"/run/qirosdk/lock/lock_tapebkp", 0x8000},
    {"/run/qirosdk/lock/lock_connect", 0x10000},
    {"/run/qirosdk/lock/lock_usbidmap", 0x20000},
    {"/run/qirosdk/lock/lock_duseruid", 0x40000},
    {"/run/qirosdk/lock/lock_dusergid", 0x80000},
    {"/run/qirosdk/lock/lock_fstab", 0x100000},
    {"/run/qirosdk/lock/lock_hotswap", 0x200000},
    {"/run/qirosdk/lock/lock_space", 0x400000},
    {"/run/qirosdk/lock/lock_ttys1", 0x800000},
    {"/run/qirosdk/lock/lock_srvmgr", 0x1000000},
    {"/run/qirosdk/lock/lock_qiromount", 0x2000000},
    {"/run/qirosdk/lock/lock_lunbkptask", 0x4000000},
    {"/run/qirosdk/lock/lock_lunbkp_env", 0x8000000},
    {"/run/qirosdk/lock/lock_pkg", 0x10000000},
    {"/run/qirosdk/lock/lock_ftp_currlog", 0x20000000},
    {"/run/qirosdk/lock/lock_sshd_refernce", 0x40000000},
    {"/run/qirosdk/lock/lock_sftp_currlog", 0x80000000},
};

// The thread's table, or NULL when it has none yet (never creates one).
static QKIT_LOCK_ENTRY *ThreadTable(void)
{
    if (!gLockTableKeyOk)
        return NULL;
    return (QKIT_LOCK_ENTRY *)pthread_getspecific(gLockTableKey);
}

__attribute__((constructor(QKIT_STARTUP_LOCK_TABLE))) void QKITFileLockTableInit(void)
{
    // The pthread calls return their error number instead of setting errno;
    // %m prints errno, so hand it over.
    int rc = pthread_key_create(&gLockTableKey, QKITFileLockTableFree);
    if (rc != 0) {
        errno = rc;
        syslog(LOG_ERR, "%s:%d Failed to create key (%m)", __FILE__, __LINE__);
    } else {
        gLockTableKeyOk = true;
    }

    rc = pthread_atfork(NULL, NULL, QKITFileLockAtforkChild);
    if (rc != 0) {
        errno = rc;
        syslog(LOG_ERR, "%s:%d Failed to register fork handler (%m)", __FILE__, __LINE__);
    }
}

QKIT_LOCK_ENTRY *QKITFileLockTableGet(void)
{
    QKIT_LOCK_ENTRY *pTable = ThreadTable();
    if (pTable != NULL)
        return pTable;

    pTable = (QKIT_LOCK_ENTRY *)calloc(QKIT_LOCK_FILE_COUNT + 1, sizeof(QKIT_LOCK_ENTRY));
    if (pTable == NULL) {
        syslog(LOG_ERR, "%s:%d Failed to create lock table (%m)", __FILE__, __LINE__);
        QKIT_ERR_SET(QKIT_ERR_OUT_OF_MEMORY);
        return NULL;
    }
    for (int i = 0; i < QKIT_LOCK_FILE_COUNT; i++) {
        pTable[i].szLockPath = kLockFiles[i].szLockPath;
        pTable[i].lockId = kLockFiles[i].lockId;
    }
    pTable[QKIT_LOCK_FILE_COUNT].szLockPath = "";
    pTable[QKIT_LOCK_FILE_COUNT].lockId = 0;

    // Without a key there is nowhere to keep the table: report it as the
    // store failure it amounts to.
    int rc = gLockTableKeyOk ? pthread_setspecific(gLockTableKey, pTable) : EINVAL;
    if (rc != 0) {
        errno = rc;
        syslog(LOG_ERR, "%s:%d Failed to set thread specific data (%m)", __FILE__, __LINE__);
        QKIT_ERR_SET(rc == ENOMEM ? QKIT_ERR_OUT_OF_MEMORY : QKIT_ERR_CHILD_FAILED);
        QKITFileLockTableFree(pTable);
        return NULL;
    }
    return pTable;
}

int QKITFileLockReleaseAll(void)
{
    QKIT_LOCK_ENTRY *pTable = QKITFileLockTableGet();
    if (pTable == NULL)
        return -1;

    int ret = 0;
    for (QKIT_LOCK_ENTRY *pEntry = pTable; pEntry->lockId != 0; pEntry++) {
        pEntry->state1 = 0;
        if (pEntry->fp != NULL) {
            if (fclose(pEntry->fp) != 0)
                ret = -1;
            pEntry->fp = NULL;
        }
    }
    return ret;
}

void QKITFileLockAtforkChild(void)
{
    QKIT_LOCK_ENTRY *pTable = ThreadTable();
    if (pTable == NULL)
        return;
    for (int i = 0; i < QKIT_LOCK_FILE_COUNT; i++) {
        if (pTable[i].fp != NULL) {
            fclose(pTable[i].fp);
            pTable[i].fp = NULL;
        }
        pTable[i].state1 = 0;
        pTable[i].state2 = 0;
    }
}

void QKITFileLockTableFree(void *pTable)
{
    if (pTable == NULL)
        return;
    QKIT_LOCK_ENTRY *pEntries = (QKIT_LOCK_ENTRY *)pTable;
    for (int i = 0; i < QKIT_LOCK_FILE_COUNT; i++) {
        if (pEntries[i].fp != NULL)
            fclose(pEntries[i].fp);
    }
    free(pTable);
}
