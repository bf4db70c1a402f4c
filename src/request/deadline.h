/* The request deadline of a program that talks to the video service, and
 * the step it reports. Private to the request steps. */
#ifndef BRENVO_REQUEST_DEADLINE_H
#define BRENVO_REQUEST_DEADLINE_H

#include <glib.h>

/* The variable of the web server's configuration that sets the deadline:
 * whole seconds from 1 to 3600; unset or anything else is 5. */
#define BRENVO_DEADLINE_VARIABLE "BRENVO_DEADLINE"
#define BRENVO_DEADLINE_DEFAULT 5

/* Prepares the error-10 document and the start of the log line, then arms
 * the deadline for the environment envp; false (nothing armed) when it
 * cannot. The program's name must be known (log_line.h) before. */
bool arm_deadline(char **envp);

/* When the armed deadline passes, in g_get_monotonic_time() microseconds;
 * 0 when none is armed. */
gint64 deadline_end(void);

/* The log line of an error 10 that a call of the video-service client
 * ended in: "error 10: CAUSE while STEP", the step request_step() named
 * last. */
void log_service_failure(const char *cause);

#endif
