/*
 * updater_hook.h - the pre- and post-update hooks: version-specific actions
 * that the update procedure runs before and after an update (option -k).
 *
 * Each action runs in a child process of its own, with its standard
 * streams on "/dev/null"; the parent waits for it before the next one.
 */
#ifndef UPDATER_HOOK_H
#define UPDATER_HOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Pre- and post-update hooks
 * ---------------------------------------------------------------------- */

/* A hook's work: 0 means success. It runs in a child, so only its result
 * (the low 8 bits: -1 reads back as 255) reaches the caller. */
typedef int (*UPDTHookAction)(void);

/* A failing hard pre-hook stops the pre-hooks; any other type is soft and
 * its failure is only logged. */
#define UPDT_HOOK_HARD 2

/* One row of a hook table; a table ends with a row whose action is NULL. */
typedef struct {
    uint32_t buildLimit;   /* runs on systems built up to this; 0: on every system */
    UPDTHookAction action;
    int type;              /* UPDT_HOOK_HARD or soft */
} HookEntry;

/* Runs the pre-update table when pre is exactly 1, else the post-update
 * table, for the system build "buildnumber" of "/etc.defaults/VERSION"
 * (build 0, logged, when it cannot be read: every limited hook runs).
 * Returns 0, or the result of the first failing hard pre-hook. */
int UPDTRunHooks(int pre);

/* Walks pTable for a system of the given build. Pre (pre 1): stops at the
 * first failing hard entry and returns its result; soft failures are passed
 * over. Post (any other value): runs every entry, logs each failure, and
 * returns 0. A NULL table returns 0. */
int UPDTRunHookTable(const HookEntry *pTable, int pre, unsigned int build);

/* Runs pEntry's action when its buildLimit is 0 or at least build (an
 * unsigned comparison). Returns 0 when it ran successfully or was skipped,
 * the action's non-zero result when it failed (logged), -1 for a NULL
 * entry. */
int UPDTRunHook(const HookEntry *pEntry, unsigned int build);

/* Runs action in a child of its own (QKITProcForkCloseIO) and waits for
 * it. Returns the child's exit status (0-255); -1 when the action is NULL,
 * no child could be created, the wait failed, or a signal ended the child
 * (each logged), so that none of these passes for a success. */
int UPDTRunHookAction(UPDTHookAction action);

/* The one action of the tables: does nothing, returns 0. */
int UPDTHookNoop(void);

#ifdef __cplusplus
}
#endif

#endif /* UPDATER_HOOK_H */
