// Order of the core library's start-up code, which runs before main.
//
// Fork child handlers run in the order of their registration, and each
// child must close the thread's lock files before the popen list lock is
// released. Constructor priorities fix that order whatever the link order
// of the objects is.
#ifndef QKIT_STARTUP_ORDER_H
#define QKIT_STARTUP_ORDER_H

#define QKIT_STARTUP_LOCK_TABLE 101
#define QKIT_STARTUP_POPEN_LIST 102

#endif
