/* The one line a request may write to standard error, which the web
 * server puts into its error log. Private to the request steps. */
#ifndef BRENVO_REQUEST_LOG_LINE_H
#define BRENVO_REQUEST_LOG_LINE_H

#include <stddef.h>

/* Where the program was started from (argv[0], may be NULL), for
 * request_program_name(); the first call counts. */
void request_program_path(const char *path);

/* The program's name as it was started (its file name), for log lines; a
 * static string. */
const char *request_program_name(void);

/* Writes one line: "PROGRAM: what", then, when sent is not NULL, ': "' and
 * at most a short prefix of sent (what the client sent; bytes other than
 * printable ASCII as '?') and '"'. */
void log_request_line(const char *what, const char *sent);

/* The pieces of a line that a signal handler builds: each copies into the
 * buffer at at, never past end, and returns the position after what it
 * copied. They touch nothing but the buffer, so a handler may call them
 * whatever the program was doing. */
char *line_append(char *at, const char *end, const char *text);
char *line_append_number(char *at, const char *end, unsigned number);
/* "PROGRAM: ", the name as request_program_name() gives it. */
char *line_append_program(char *at, const char *end);

#endif
