/* What a program that talks to the video service answers when its
 * deadline passes after the request was read, and the step of the request
 * that its log lines name. Private to the request steps. */
#ifndef BRENVO_REQUEST_SERVICE_DEADLINE_H
#define BRENVO_REQUEST_SERVICE_DEADLINE_H

#include "deadline.h"

#include <glib.h>

/* Prepares the error-10 document that answers a passed deadline, and notes
 * when a deadline of seconds, armed right after, passes; the answer for
 * arm_deadline(), or nullptr when it cannot be prepared. */
DeadlineAnswer prepare_deadline_answer(unsigned seconds);

/* When the deadline passes, in g_get_monotonic_time() microseconds; 0
 * when no answer was prepared. */
gint64 deadline_end(void);

/* The log line of an error 10 that a call of the video-service client
 * ended in: "error 10: CAUSE while STEP", the step request_step() named
 * last. */
void log_service_failure(const char *cause);

#endif
