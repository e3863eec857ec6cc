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

/* ------------------------------------------------------------------------
 * Tokenising and trimming
 * ---------------------------------------------------------------------- */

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

/* Reader flag: the last matching line wins instead of the first. */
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

/* ------------------------------------------------------------------------
 * Process creation and waiting
 * ---------------------------------------------------------------------- */

/* ------------------------------------------------------------------------
 * Pipes to child processes
 * ---------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

/* ------------------------------------------------------------------------
 * Credential switching (C++: also takes std::string)
 * ---------------------------------------------------------------------- */

#endif /* QKIT_H */
