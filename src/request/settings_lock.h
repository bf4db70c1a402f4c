/* The lock that keeps two sets from writing at once. Private to the
 * request steps. */
#ifndef BRENVO_REQUEST_SETTINGS_LOCK_H
#define BRENVO_REQUEST_SETTINGS_LOCK_H

#include <glib.h>

/* The variable of the web server's configuration that names the lock's
 * file instead; unset on a device, which has one video service. */
#define BRENVO_SETTINGS_LOCK_VARIABLE "BRENVO_SETTINGS_LOCK"

/* Takes the settings lock of the file path (nullptr: the package's, else
 * the program's own file), waiting while another process holds it until
 * end (g_get_monotonic_time() microseconds; 0: no end of its own). NULL
 * once it is held, until release_settings_lock() or the process ends, on
 * every path (a killed program's lock goes with it). Otherwise why not, as
 * the log line of error 10 names it: a static text. */
const char *take_settings_lock(const char *path, gint64 end);

/* Releases the lock when it is held. */
void release_settings_lock(void);

#endif
