/* Sets one at a time: the service applies each write on its own and has no
 * transaction, so two sets of every channel that ran side by side could
 * leave some channels with one set's values and the others with another's.
 * Each set holds an exclusive flock(2) for its writes.
 *
 * The lock is a file that the package makes, readable by the web server's
 * group and written by nobody: a shared or exclusive flock needs no more
 * than a descriptor open for reading. Where it is missing (a build tree
 * served by a server of one's own) the program's own file stands in for
 * it, which every set of the same installation opens alike. A web server
 * that serves several video services (the tests' servers, each with a bus
 * of its own) names one lock for each in BRENVO_SETTINGS_LOCK. The kernel
 * releases a flock when its descriptor's last holder ends, so no lock
 * outlives a program, however it ended. Readers take no lock. */
#include "settings_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

/* Made at boot by the package's tmpfiles.d entry (and by its postinst at
 * installation): 0640 root:www-data in a folder of root's. */
#define BRENVO_SETTINGS_LOCK "/run/brenvo-cgi/settings.lock"

namespace {

/* Between two tries: from 1 ms, doubling up to 16 ms, so that a set that
 * waits behind a short one starts soon after it, and a long wait costs a
 * few hundred wake-ups at most. */
constexpr gint64 first_pause = 1000;
constexpr gint64 longest_pause = 16000;

int lock_file = -1;

int open_lock(const char *path)
{
    if (path != nullptr)
        return open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    int file = open(BRENVO_SETTINGS_LOCK, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (file >= 0)
        return file;
    return open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

} // namespace

const char *take_settings_lock(const char *path, gint64 end)
{
    if (lock_file < 0 && (lock_file = open_lock(path)) < 0)
        return "the settings lock could not be opened";
    gint64 pause = first_pause;
    while (flock(lock_file, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return "the settings lock could not be taken";
        gint64 now = g_get_monotonic_time();
        if (end != 0 && now >= end)
            return "another set held the settings lock";
        g_usleep(static_cast<gulong>(end != 0 ? MIN(pause, end - now) : pause));
        pause = MIN(pause * 2, longest_pause);
    }
    return nullptr;
}

void release_settings_lock(void)
{
    if (lock_file < 0)
        return;
    close(lock_file);
    lock_file = -1;
}
