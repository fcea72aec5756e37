/* An account source as a directory service answers by default (sssd without
 * enumeration): single accounts and groups by name or number, but no list of
 * accounts. Preloaded into a program under test. */
#include <pwd.h>
#include <stddef.h>

struct passwd* getpwent(void) {
    return NULL;
}

void setpwent(void) {}

void endpwent(void) {}
