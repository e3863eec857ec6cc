/*
 * qkit.h - the core utility library.
 *
 * Plain functions over plain records. A function reports failure through its
 * result (-1, NULL or 0 for "not found", as each declaration says) and, as a
 * rule, by writing the process-wide error record (code, source file, line).
 * The record is written only on failure and never cleared, so read it only
 * right after a call that reported failure.
 *
 * Buffers belong to the caller and come with their size. What the library
 * allocates (lists, records) is released through the library's own free
 * functions.
 */
#ifndef QKIT_H
#define QKIT_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include <unicode/ucol.h>
#include <unicode/umachine.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Error record and error log (error_log_set)
 * ---------------------------------------------------------------------- */

/* Error codes: multiples of 0x100 below 0x10000, printed as "0x%04X". */
#define QKIT_ERR_BUF_TOO_SMALL      0x0100 /* value does not fit the caller's buffer */
#define QKIT_ERR_OUT_OF_MEMORY      0x0200 /* an allocation failed */
#define QKIT_ERR_FILE_NOT_EXIST     0x0700 /* a file that must exist does not */
#define QKIT_ERR_FILE_EXISTS        0x0800 /* a path component exists and is no directory */
#define QKIT_ERR_OPEN_FAILED        0x0900 /* cannot open or create a file, stream, collator */
#define QKIT_ERR_READ_FAILED        0x0A00 /* a read returned fewer bytes than asked */
#define QKIT_ERR_WRITE_FAILED       0x0B00 /* write, flush, sync, chown, chmod or close failed */
#define QKIT_ERR_BAD_PARAMETERS     0x0D00 /* NULL or out-of-range argument */
#define QKIT_ERR_KEY_NOT_FOUND      0x2000 /* the key has no value in the key=value file */
#define QKIT_ERR_SEEK_FAILED        0x2600 /* lseek failed */
#define QKIT_ERR_STAT_FAILED        0x2700 /* stat, fstat or lstat failed */
#define QKIT_ERR_RENAME_FAILED      0x2800 /* rename of the temporary file failed */
#define QKIT_ERR_CHILD_FAILED       0x2A00 /* child not started, not waited for, or killed */
#define QKIT_ERR_BAD_DIR            0x3100 /* the directory to verify is NULL or empty */
#define QKIT_ERR_BAD_SAMPLE_POS     0x3200 /* a sample position lies before the end of file */
#define QKIT_ERR_CHECKSUM_MISMATCH  0x3800 /* checksum file malformed, or a value differs */
#define QKIT_ERR_MKDIR_FAILED       0x3C00 /* mkdir of a path component failed */
#define QKIT_ERR_JSON_FORMAT        0x4000 /* not JSON, wrong member type, rule not met */
#define QKIT_ERR_UNICODE            0x8000 /* Unicode conversion or case mapping failed */
#define QKIT_ERR_SYSTEM             0x8100 /* pipe, access or checksum command failed */
#define QKIT_ERR_FORK_FAILED        0x9700 /* fork failed */
#define QKIT_ERR_NOT_DIR            0xA100 /* a path component is not a directory */
#define QKIT_ERR_OUTPUT_TOO_LONG    0xBF00 /* the joined list does not fit the buffer */
#define QKIT_ERR_PCLOSE_FAILED      0xE300 /* stream not from popen, or its wait failed */

/* Stores code, source file and line. file must be a string that lives as
 * long as the process (the compiler's file-name macro); it is not copied. */
void QKITErrSet(int code, const char *file, int line);
/* The stored code; 0 before the first failure. */
int QKITErrGet(void);
/* The stored source file; NULL before the first failure. */
const char *QKITErrFileGet(void);
/* The stored line; 0 before the first failure. */
int QKITErrLineGet(void);

/* Records a failure at the caller's file and line. */
#define QKIT_ERR_SET(code) QKITErrSet((code), __FILE__, __LINE__)

/* Appends szMsg and a newline to szPath (created when missing), then
 * flushes and syncs it. Returns 0, or -1 with QKIT_ERR_BAD_PARAMETERS,
 * QKIT_ERR_OPEN_FAILED or QKIT_ERR_WRITE_FAILED recorded. */
int QKITErrorLogSet(const char *szPath, const char *szMsg);

/* ------------------------------------------------------------------------
 * Unicode upper-casing and comparison
 * ---------------------------------------------------------------------- */

/* Case handling follows ICU's full case mapping in the root locale, so the
 * upper-cased text may be longer than its source (sharp s becomes "SS").
 * Lengths never count the terminator: bytes for UTF-8, code units for
 * UTF-16. Invalid UTF-8 is an error (QKIT_ERR_UNICODE), never a crash. */

/* Upper-cases the UTF-8 text szSrc and returns the byte length L of the
 * result. With cbDst 0 nothing is written (szDst may be NULL): the caller
 * learns the size it needs. Otherwise szDst receives the text when L <
 * cbDst, and "" when it does not fit (no error is recorded then: a result
 * that is not below cbDst tells the caller to retry with L + 1 bytes).
 * szDst may be szSrc. Returns -1 with QKIT_ERR_BAD_PARAMETERS (szSrc NULL,
 * cbDst negative, szDst NULL with cbDst > 0, szSrc too long for ICU),
 * QKIT_ERR_OUT_OF_MEMORY or QKIT_ERR_UNICODE recorded. */
int QKITUnicodeUTF8StrUpper(const char *szSrc, char *szDst, int cbDst);

/* Upper-cases the zero-terminated UTF-16 text src into *ppDst, a malloc'd
 * buffer of cchDst units. When the result and its terminator do not fit,
 * *ppDst is realloc'd to the size needed and the new pointer stored there.
 * The buffer stays the caller's in every case, and the result in it is
 * terminated. Returns the result's length in code units, or -1 with
 * QKIT_ERR_BAD_PARAMETERS (NULL arguments, cchDst 0 or less, src overlapping
 * *ppDst), QKIT_ERR_OUT_OF_MEMORY (*ppDst unchanged) or QKIT_ERR_UNICODE. */
int QKITUnicodeUTF16StrUpper(const UChar *src, UChar **ppDst, int cchDst);

/* Compares two UTF-8 texts without regard to case: both are upper-cased and
 * ordered by the root collator. Returns -1, 0 or 1 (A before, equal to,
 * after B), or -2 on error with QKIT_ERR_BAD_PARAMETERS, QKIT_ERR_UNICODE,
 * QKIT_ERR_OUT_OF_MEMORY or QKIT_ERR_OPEN_FAILED recorded. */
int QKITUnicodeUTF8StrCaseCmp(const char *szA, const char *szB);

/* The root-locale collator, opened at the first call and kept open for the
 * life of the process (the caller must not close it). NULL with
 * QKIT_ERR_OPEN_FAILED when it cannot be opened; the next call tries again.
 * The first call is meant for a single thread. */
UCollator *QKITUnicodeOpenCollator(void);

/* ------------------------------------------------------------------------
 * String list
 * ---------------------------------------------------------------------- */

/* A list of C strings in one malloc'd block (at least 512 bytes):
 *
 *   +--------------------+----------------+- - - - -+--------------------+
 *   | header: cbAlloc,   | items[0..nItem)|  cbFree  | strings, growing   |
 *   | nItem, cbFree,     | growing upward |  bytes   | downward; the last |
 *   | sortMode,          |                |          | byte (pEmpty) is 0 |
 *   | pStrBottom, pEmpty |                |          |                    |
 *   +--------------------+----------------+- - - - -+--------------------+
 *                                         ^ items + nItem     ^ pStrBottom
 *
 * Each item points to its own copy of a string in the block, or to pEmpty
 * (a gap slot, which reads as ""). A removed string's bytes stay in the
 * block as dead space until the block grows (compaction) or is cleared.
 * Callers read nItem directly; every other field belongs to the list.
 *
 * When an insertion needs more room than cbFree, the block is doubled
 * (compacting the strings) and the old block freed: functions that may grow
 * the list take a pointer to the caller's list pointer and store the new
 * block there. Any other copy of the list pointer, and every item pointer,
 * is valid only until the next growth, clear or free.
 *
 * Bad arguments record QKIT_ERR_BAD_PARAMETERS. */

#define QKIT_LIST_UNSORTED       0    /* items in insertion order */
#define QKIT_LIST_SORTED         1    /* ascending strcmp order */
#define QKIT_LIST_SORTED_NOCASE  0x10 /* ascending QKITUnicodeUTF8StrCaseCmp order */

typedef struct QKIT_LIST {
    int cbAlloc;      /* size of the whole block in bytes */
    int nItem;        /* number of items */
    int cbFree;       /* bytes between the end of items and pStrBottom */
    int sortMode;     /* QKIT_LIST_UNSORTED, _SORTED or _SORTED_NOCASE */
    char *pStrBottom; /* lowest byte in use of the string area */
    char *pEmpty;     /* the block's last byte, always 0: fills gap slots */
    char *items[];    /* nItem item pointers */
} QKIT_LIST;

/* A new, empty, unsorted list of cb bytes (below 512 means 512). NULL with
 * QKIT_ERR_OUT_OF_MEMORY. Free it with QKITListFree. */
QKIT_LIST *QKITListAlloc(int cb);
/* Frees the block; NULL is allowed. */
void QKITListFree(QKIT_LIST *list);
/* Empties the list; the block, its size and the sort mode stay. NULL does
 * nothing. */
void QKITListClear(QKIT_LIST *list);

/* Item idx, valid until the block is grown, cleared or freed. NULL when
 * list is NULL or idx is outside 0..nItem-1. */
const char *QKITListGet(const QKIT_LIST *list, int idx);

/* Copies str into the list at idx and returns the index where it now
 * stands, or -1. An unsorted list takes it at idx: before the item there,
 * or, past the end, after gap slots up to idx. A sorted list ignores idx
 * and inserts at the string's place in the order (before an equal item).
 * str may point into the list itself. May replace *ppList by a larger
 * block (see above); on failure *ppList is still a valid list holding the
 * same items. Fails with QKIT_ERR_BAD_PARAMETERS (ppList, *ppList or str
 * NULL, idx negative, or a size no list block can hold) or
 * QKIT_ERR_OUT_OF_MEMORY. */
int QKITListInsert(QKIT_LIST **ppList, int idx, const char *str);
/* QKITListInsert at nItem. */
int QKITListAppend(QKIT_LIST **ppList, const char *str);
/* QKITListInsert at 0. */
int QKITListPrepend(QKIT_LIST **ppList, const char *str);

/* Takes item idx out of the list and returns its string, which stays
 * readable until the block is grown, cleared or freed. NULL when list is
 * NULL or idx is outside 0..nItem-1. */
const char *QKITListRemove(QKIT_LIST *list, int idx);
/* QKITListRemove at 0. */
const char *QKITListRemoveHead(QKIT_LIST *list);
/* QKITListRemove at nItem - 1. */
const char *QKITListRemoveTail(QKIT_LIST *list);

/* Index of an item equal to str (strcmp), skipping gap slots; -1 when
 * there is none (nothing recorded) or on bad arguments, which include a
 * QKIT_LIST_SORTED_NOCASE list. A QKIT_LIST_SORTED list is searched by
 * halving. */
int QKITListFind(const QKIT_LIST *list, const char *str);

/* Binary search of str among items first..last (note the order: upper
 * bound first), by strcmp or, with bNoCase, QKITUnicodeUTF8StrCaseCmp.
 * Returns the index of an equal item, or -(insertion point) - 1; a failed
 * comparison ends the search there. last -1 gives -1. A NULL list or str,
 * or a range outside the list, is refused with -1 and
 * QKIT_ERR_BAD_PARAMETERS. */
int QKITListBinarySearch(const QKIT_LIST *list, int last, int first, const char *str, int bNoCase);

/* A block of twice the size holding the same items and mode, with the dead
 * bytes of removed strings left out; list is freed. NULL with
 * QKIT_ERR_OUT_OF_MEMORY, list then untouched. */
QKIT_LIST *QKITListExpand(QKIT_LIST *list);

/* Joins the items with szSep into szBuf (cbBuf bytes, zero-filled first)
 * and returns the text's length. -1 with QKIT_ERR_BAD_PARAMETERS (a NULL
 * argument, cbBuf 0 or less, szBuf overlapping the list or szSep; also
 * logged) or QKIT_ERR_OUTPUT_TOO_LONG, in which case szBuf holds the items
 * that fitted, joined and terminated. */
int QKITListDump2Str(const QKIT_LIST *list, const char *szSep, char *szBuf, int cbBuf);

/* ------------------------------------------------------------------------
 * Tokenising and trimming
 * ---------------------------------------------------------------------- */

/* The blanks are exactly tab, line feed, carriage return and space. */

/* The next non-empty token of *ppCursor, cut in place as strsep(3) does
 * with the delimiter set szDelims: runs of delimiters, and delimiters at
 * either end, give no empty tokens. *ppCursor moves past the token and
 * becomes NULL at the end of the text. Returns NULL when no token is left
 * or an argument is NULL; records nothing. */
char *QKITStrSep(char **ppCursor, const char *szDelims);

/* Appends a copy of every non-empty token of szStr (split at any character
 * of szDelims) to the existing list *ppList, which may be replaced by a
 * larger block. szStr is not changed and may be an item of the list.
 * Returns the number of tokens appended by this call, or -1 with
 * QKIT_ERR_BAD_PARAMETERS (a NULL argument or *ppList NULL),
 * QKIT_ERR_OUT_OF_MEMORY, or the list's error recorded; tokens appended
 * before a failure stay in the list. */
int QKITStrTok(const char *szStr, const char *szDelims, QKIT_LIST **ppList);

/* Removes leading and trailing blanks from szStr, then one pair of double
 * quotes that encloses what is left (blanks inside them stay). The result
 * goes to szDst, which needs room for strlen(szStr) + 1 bytes, or back into
 * szStr when szDst is NULL or szStr. Returns the result's length, or -1 with
 * QKIT_ERR_BAD_PARAMETERS when szStr is NULL, when szDst starts inside
 * szStr after its first byte (up to its terminator), or when szStr is too
 * long for an int. */
int QKITStrTrimSpace(char *szStr, char *szDst);

/* ------------------------------------------------------------------------
 * Key=value files and line matching
 * ---------------------------------------------------------------------- */

/* Key=value files: lines "key=value"; a line whose first byte is ';' or '#'
 * is a comment. Key and value are trimmed of tab, LF, CR and blank and of
 * one pair of enclosing double quotes. Keys compare exactly. A line with
 * nothing after its '=' (or without '=') has no value. */

/* Line-match flags (QKITFileLineMatch, and QKITFileEnumDir's pattern). */
#define QKIT_MATCH_PREFIX   0x02  /* the line begins with the pattern */
#define QKIT_MATCH_SUFFIX   0x04  /* the line, less its last LF, ends with it */
#define QKIT_MATCH_NOCASE   0x400 /* compare the Unicode upper-case forms */

/* Reader flag: the last matching line decides instead of the first (also
 * when it has no value). */
#define QKIT_KEY_LAST_MATCH 0x01

/* Looks szKey up in the file szPath and copies its value with terminator
 * into szValue when it fits cbValue. szValue may be NULL only with cbValue
 * 0, which asks for the size alone.
 * Returns the value's length plus one (>= 1); 0 when the key has no value
 * (QKIT_ERR_KEY_NOT_FOUND recorded); -1 with QKIT_ERR_BAD_PARAMETERS,
 * QKIT_ERR_OPEN_FAILED or QKIT_ERR_BUF_TOO_SMALL (szValue then holds no part
 * of the value). */
int QKITFileGetKeyValue(const char *szPath, const char *szKey, char *szValue, int cbValue,
                        int flags);

/* Sets szKey to szValue in szPath. The line is written with szFormat, a
 * printf format taking key and value as two strings (NULL: "%s=%s\n").
 * The first matching line is replaced (its key text kept as it stood), later
 * ones dropped; without one the line is appended. An existing file is
 * rewritten through "<szPath>.XXXXXX" (flushed, synced, given the old owner
 * and mode, renamed over szPath), so a failure leaves it untouched and no
 * temporary file behind; a symbolic link is replaced by a regular file. A
 * missing file is created directly; an existing one that cannot be read is
 * never replaced. A key or value holding a line feed is refused.
 * Returns 1, or -1 with QKIT_ERR_BAD_PARAMETERS, QKIT_ERR_OPEN_FAILED,
 * QKIT_ERR_STAT_FAILED, QKIT_ERR_WRITE_FAILED or QKIT_ERR_RENAME_FAILED. */
int QKITFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue,
                        const char *szFormat);

/* 1 when szKey's value equals szExpected ignoring ASCII case (values of up
 * to 511 bytes); defaultResult when the key has no value; 0 when it differs
 * or on error (a failed read is logged at LOG_DEBUG). */
int QKITFileCheckKeyValue(const char *szPath, const char *szKey, const char *szExpected,
                          int defaultResult);

/* 1 when the key of szLine is szKey, else 0 (comments never match; NULL
 * arguments record QKIT_ERR_BAD_PARAMETERS). Cuts szLine at the end of its
 * first non-empty '='-separated piece, so for an ordinary line szLine then
 * reads as its key text as it stood. */
int QKITFileLineKeyMatch(char *szLine, const char *szKey);

/* 1 when szLine matches szPattern under the QKIT_MATCH_* flags, else 0. A
 * comment line never matches; an empty pattern matches any other line.
 * NULL arguments or negative flags record QKIT_ERR_BAD_PARAMETERS. */
int QKITFileLineMatch(const char *szLine, const char *szPattern, int flags);

/* 1 when szPath names a regular file (symbolic links followed), else 0.
 * Records nothing. */
int QKITFileIsRegular(const char *szPath);

/* ------------------------------------------------------------------------
 * Directory listing and file touch
 * ---------------------------------------------------------------------- */

/* Listing flags; the QKIT_MATCH_* flags may be added for the pattern. */
#define QKIT_ENUM_DIR  0x40 /* list directories */
#define QKIT_ENUM_FILE 0x80 /* list regular files (neither flag: both kinds) */

/* Appends the names (not paths) of szDir's directories and regular files
 * (symbolic links followed; other kinds never) to *ppList in directory
 * order, those matching szPattern under QKITFileLineMatch when it is not
 * NULL. *ppList may be replaced by a grown block. An entry whose append
 * fails is left out (the list records its error).
 * Returns the list's nItem afterwards, earlier items included; -1 with
 * QKIT_ERR_BAD_PARAMETERS (ppList or *ppList NULL, flags < 0, szDir NULL) or
 * QKIT_ERR_OPEN_FAILED. */
int QKITFileEnumDir(const char *szDir, const char *szPattern, QKIT_LIST **ppList, int flags);

/* Makes sure a regular file exists at szPath, creating it empty when
 * nothing is there; an existing one is left untouched, times included.
 * Returns 0, or -1: NULL (QKIT_ERR_BAD_PARAMETERS and a log line) or a
 * failed create (logged at LOG_ERR, nothing recorded). */
int QKITFileTouch(const char *szPath);

/* ------------------------------------------------------------------------
 * Platform flags and serial-port setup
 * ---------------------------------------------------------------------- */

/* The platform settings file that the flags are read from. */
#define QKIT_PLATFORM_CONF "/etc.defaults/qiroinfo.conf"

/* 1 when key's value in the platform settings is "yes" in any case of
 * letters, else 0 (also for NULL, a missing file or key, or a value of more
 * than four characters). Reads the file at every call; the error record
 * keeps what the reader set. */
int QKITConfIsYes(const char *key);

/* The fixed flags: each is computed at its first call and kept for the
 * life of the process, also when that first lookup failed (answer 0). */
int QKITConfIsUsbvarn(void);     /* "usbvarn" is yes, any case */
int QKITConfIsQvirt6(void);      /* "qirobios" is exactly "qvirt6" */
int QKITConfSupportRaid(void);   /* "supportraid" is yes, any case */
int QKITConfSupportUart2(void);  /* "supportuart2" is exactly "yes" */
/* Dual head: taken from the marker "/tmp/.dualhead" (1) or
 * "/tmp/.not.dualhead" (0) when one exists (the first wins), else from
 * "support_dual_head" (yes, any case), and then left as a marker for later
 * processes (a failed touch is logged; the answer stands). */
int QKITConfSupportDualHead(void);

/* Sets the serial port fd to 9600 baud, 8 data bits, 1 stop bit, no
 * parity, receiver on, modem lines and hardware flow control off, raw
 * local mode; input and output flags and control characters stay. Settings
 * that cannot be read start from zero; the apply is not checked.
 * Returns 0, or -1 for fd < 0 (nothing recorded). */
int QKITUartSetup(int fd);

/* ------------------------------------------------------------------------
 * Lock-file table
 * ---------------------------------------------------------------------- */

/* One lock file of a thread. The lock operations keep the lock file's
 * stream in fp (NULL while the thread does not hold it) and their two
 * counters; an entry with fp NULL and both counters 0 is a lock file that
 * the thread does not hold, which is how a child of fork finds every entry. */
typedef struct QKIT_LOCK_ENTRY {
    FILE *fp;
    const char *szLockPath;   /* constant string; "" in the terminator */
    unsigned int lockId;      /* a single bit; 0 ends the table */
    int state1;
    int state2;
} QKIT_LOCK_ENTRY;

/* Number of lock files in a table; the table has one more entry, the
 * terminator (path "", id 0). */
#define QKIT_LOCK_FILE_COUNT 28

/* The calling thread's table, made on first use with every stream NULL and
 * every counter 0, and kept until the thread ends. NULL on failure, with
 * QKIT_ERR_OUT_OF_MEMORY or QKIT_ERR_CHILD_FAILED recorded and logged. */
QKIT_LOCK_ENTRY *QKITFileLockTableGet(void);
/* Closes every open lock file of the thread's table (making the table when
 * the thread had none) and zeroes each entry's state1; state2 stays.
 * Returns 0, or -1 when a close failed (the walk goes on; the entry counts
 * as closed) or no table could be had. Meant for a freshly forked child. */
int QKITFileLockReleaseAll(void);
/* Fork child handler: closes the open lock files of the forking thread's
 * table, if it has one, and zeroes both counters of every entry. */
void QKITFileLockAtforkChild(void);
/* Destructor of the thread key: closes the table's open lock files and
 * frees it; NULL is ignored. */
void QKITFileLockTableFree(void *pTable);
/* Runs once before main: creates the thread key and registers the fork
 * child handler, before the popen stream list registers its own handler.
 * Failures are logged; start-up goes on. */
void QKITFileLockTableInit(void);

/* ------------------------------------------------------------------------
 * Process creation and waiting
 * ---------------------------------------------------------------------- */

/* QKIT_PROC_FLAGS: the preparations that QKITProcFork makes in the child,
 * applied in this order: PRIORITY_RESET, ENV_CLEAR, LOCK_RELEASE (or
 * FD_CLOSE), STDIO_NULL, FD_CLOSE, DAEMON, SETSID, CHDIR_ROOT. */
typedef int QKIT_PROC_FLAGS;
#define QKIT_PROC_FLAG_STDIO_NULL     0x001 /* stdin, stdout, stderr on "/dev/null" */
#define QKIT_PROC_FLAG_LOCK_RELEASE   0x002 /* close the thread's lock files */
#define QKIT_PROC_FLAG_FD_CLOSE       0x004 /* as 0x002, and close every fd from 3 up */
#define QKIT_PROC_FLAG_ENV_CLEAR      0x008 /* clear the environment but PATH */
#define QKIT_PROC_FLAG_CHDIR_ROOT     0x010 /* change the working directory to "/" */
#define QKIT_PROC_FLAG_SETSID         0x020 /* start a new session */
#define QKIT_PROC_FLAG_DAEMON         0x040 /* fork again; go on in the grandchild */
#define QKIT_PROC_FLAG_PRIORITY_RESET 0x080 /* nice value 0 */
#define QKIT_PROC_FLAG_CRED_RESET     0x100 /* QKITProcExecl only: take the credentials
                                               of the program file's owner */

/* Flushes every output stream, forks and prepares the child as flags say
 * (unknown bits, 0x100 among them, are ignored). Returns 0 in the child; in
 * the parent the child's pid, or with QKIT_PROC_FLAG_DAEMON 1 once the
 * detached grandchild has been started and -1 when it has not; -1 with
 * QKIT_ERR_FORK_FAILED when fork fails. */
pid_t QKITProcFork(QKIT_PROC_FLAGS flags);
/* Runs the program at path (no shell, no PATH search) in a child prepared
 * by QKITProcFork(flags), with the argument array {path, the arguments up
 * to the terminating NULL, NULL}, and waits for it. Returns its exit status
 * (0-255; 255 also when it cannot be executed, its credentials cannot be
 * taken or its argument array cannot be allocated); 0 when the child had
 * already been reaped (SIGCHLD ignored); -1 with QKIT_ERR_CHILD_FAILED when
 * it cannot be started or waited for or a signal ended it. With
 * QKIT_PROC_FLAG_DAEMON it does not wait: 0 once the program was started.
 * SA_NOCLDWAIT on SIGCHLD is cleared for the call and set again. Only 0
 * means the program succeeded. */
int QKITProcExecl(const char *path, QKIT_PROC_FLAGS flags, ...);
/* QKITProcExecl(path, 0xBB, a1, a2, a3, a4, NULL): the arguments end at the
 * first NULL among them. */
int QKITProcExec(const char *path, const char *a1, const char *a2, const char *a3,
                 const char *a4);
/* Forks without flushing; the child has its standard streams on
 * "/dev/null". The child's pid in the parent, 0 in the child, -1 when fork
 * fails (logged; the error record is not set). */
pid_t QKITProcForkCloseIO(void);
/* 1 when a process pid exists (also one of another user), else 0. */
int QKITProcAlive(pid_t pid);
/* The unsigned decimal at the start of the file at path; 0 when there is
 * none; -1 for a NULL path or a file that does not open. The error record
 * is not set. */
int QKITProcPidFileRead(const char *path);
/* fgets, repeated while it is interrupted by a signal, at most three
 * calls; errno is left as it was on entry. NULL with
 * QKIT_ERR_BAD_PARAMETERS for a NULL buffer or stream or size <= 0. */
char *QKITProcFgets(char *buf, int size, FILE *stream);
/* One write, repeated while it is interrupted by a signal, at most three
 * calls; a short count is returned as it is; errno is left as it was on
 * entry. -1 with QKIT_ERR_BAD_PARAMETERS for fd < 0, a NULL buffer or
 * len 0. */
ssize_t QKITProcWrite(int fd, const void *buf, size_t len);

/* ------------------------------------------------------------------------
 * Pipes to child processes
 * ---------------------------------------------------------------------- */

/* One open stream of QKITProcPopenV, in the process-wide list of open
 * streams (newest first), which the list lock guards. */
typedef struct QKIT_POPEN_ENTRY {
    FILE *fp;                         /* the caller's end of the pipe */
    pid_t pid;                        /* the child */
    struct QKIT_POPEN_ENTRY *pNext;   /* the next older stream, or NULL */
} QKIT_POPEN_ENTRY;

/* Runs the program at path (no shell, no PATH search) with the argument
 * array {path, the arguments up to the terminating NULL, NULL} and a pipe
 * between the caller and the program. The mode letters, in any order:
 *   'r'  the caller reads the program's standard output (standard input
 *        from "/dev/null", standard error to "/dev/null")
 *   'w'  the caller writes the program's standard input (its output and
 *        errors go to "/dev/null")
 *   'e'  the caller's end stays close-on-exec (else it is inherited by the
 *        caller's later programs; later popen children close it)
 *   'p'  the program runs with the credentials of its file's owner
 *   'E'  with 'r': the pipe carries standard error only ('B' undone)
 *   'B'  with 'r': the pipe carries standard output and error ('E' undone)
 * Exactly one of 'r' and 'w' (repeatable). Returns the caller's stream, to
 * be read or written to its end and closed with QKITProcPclose; NULL with
 * QKIT_ERR_BAD_PARAMETERS (NULL argument, bad mode), QKIT_ERR_OUT_OF_MEMORY,
 * QKIT_ERR_SYSTEM (no pipe), QKIT_ERR_FORK_FAILED or QKIT_ERR_OPEN_FAILED
 * (no stream on the caller's end: the program, already started, is killed
 * and reaped before the call returns). A program that cannot be run gives
 * a stream at end of file and exit code 127. */
FILE *QKITProcPopen(const char *path, const char *mode, ...);
/* As QKITProcPopen, with the program's whole argument array (argv[0]
 * included, NULL-terminated). */
FILE *QKITProcPopenV(const char *path, const char *mode, char *const argv[]);
/* Closes a stream of QKITProcPopen(V) and waits for its program. Returns
 * the raw wait status (decode it with the W* macros); 0 when the child had
 * already been reaped (SIGCHLD ignored); -1 with QKIT_ERR_BAD_PARAMETERS
 * for NULL, or QKIT_ERR_PCLOSE_FAILED for a stream that is not from
 * QKITProcPopen(V) (left open) or a failed wait. */
int QKITProcPclose(FILE *stream);
/* The list lock: a spin lock that yields the processor after every 65536
 * failed attempts. Released in every child of fork by a fork handler. */
void QKITPopenListLock(void);
void QKITPopenListUnlock(void);
/* Runs once before main, after QKITFileLockTableInit: registers
 * QKITPopenListUnlock as a fork child handler. */
void QKITPopenForkHandlerInit(void);

#ifdef __cplusplus
}
#endif

/* ------------------------------------------------------------------------
 * Credential switching (C++: also takes std::string)
 * ---------------------------------------------------------------------- */

#ifdef __cplusplus
#include <pwd.h>

#include <string>

/* A process running as root takes on a user's identity. A temporary switch
 * sets only the effective user and group ids, so root can be regained; a
 * permanent one sets the real, effective and saved ids alike. Both set the
 * user's supplementary groups first. Each returns true when the switch was
 * made; a failure is logged at LOG_AUTH | LOG_ERR ("ERROR: ...") and may
 * leave the supplementary groups, or a permanent switch's group ids,
 * already changed. A NULL user name (also in an entry) or path is refused
 * and logged. The error record is not touched. */

/* Regains root (effective ids 0), then switches to the entry. */
bool ResetCredentials(struct passwd pw, bool temporary);
/* Regains root, then ResetCredentialsByNameImpl. */
bool ResetCredentialsByName(const char *szName, bool temporary);
bool ResetCredentialsByName(const std::string &name, bool temporary);
/* Regains root, then ResetCredentialsByExecutableImpl. */
bool ResetCredentialsByExecutable(const char *szPath, bool followLinks);
bool ResetCredentialsByExecutable(const std::string &path, bool followLinks);
/* Switches to the user named, from the ids the process has now. */
bool ResetCredentialsByNameImpl(const char *szName, bool temporary);
bool ResetCredentialsByNameImpl(const std::string &name, bool temporary);
/* Switches to the owner of the file at szPath (of a symbolic link itself
 * when followLinks is false): temporarily when the file's group id is 1,
 * else permanently. From the ids the process has now. */
bool ResetCredentialsByExecutableImpl(const char *szPath, bool followLinks);
bool ResetCredentialsByExecutableImpl(const std::string &path, bool followLinks);
#endif

#endif /* QKIT_H */
