/* The request deadline of every program: from its start, the request has
 * until then to be read and, for a program that talks to the video
 * service, answered. Private to the request steps. */
#ifndef BRENVO_REQUEST_DEADLINE_H
#define BRENVO_REQUEST_DEADLINE_H

/* The variable of the web server's configuration that sets the deadline:
 * whole seconds from 1 to 3600, written as plain decimal digits without a
 * leading zero; unset or anything else is 5. */
#define BRENVO_DEADLINE_VARIABLE "BRENVO_DEADLINE"
#define BRENVO_DEADLINE_DEFAULT 5
#define BRENVO_DEADLINE_LIMIT 3600

/* What a program answers when the deadline passes after its request was
 * read: writes its log line and its document, then ends the process. It
 * runs in the signal handler, so it calls nothing but what a handler may
 * (write(2), _exit(2)); seconds is the deadline. */
typedef void (*DeadlineAnswer)(unsigned seconds);

/* The deadline's seconds for the variable's text (nullptr when unset). */
unsigned deadline_seconds(const char *text);

/* The deadline's seconds for the environment envp: read once per request,
 * for the alarm and for everything bounded by it. */
unsigned request_deadline_seconds(char **envp);

/* Arms a deadline of seconds, before the request is read; false (nothing
 * armed) when it cannot. While the request is being read, a passed
 * deadline makes it one that cannot be read: nothing is written to
 * standard output, one line names the deadline and the process exits with
 * status 255. Once it is read (deadline_request_read()), answer
 * answers a passed deadline; without one (nullptr) the deadline ends
 * there. The program's name must be known (log_line.h) before. */
bool arm_deadline(unsigned seconds, DeadlineAnswer answer);

/* The request library has read the request, whatever its result. */
void deadline_request_read(void);

/* The deadline no longer applies. */
void disarm_deadline(void);

#endif
