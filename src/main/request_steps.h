/* What the request steps of src/main share among themselves: the core of
 * serve_request() with the hooks a program that talks to the video service
 * adds, and the one log line a request may write. Not for the programs. */
#ifndef BRENVO_REQUEST_STEPS_H
#define BRENVO_REQUEST_STEPS_H

#include "request.h"

G_BEGIN_DECLS

typedef struct RequestHooks {
    /* Runs after the version check, before answer(): 0, or the error
     * code that answers the request instead. */
    RequestAnswer check;
    /* Runs before the shared steps write an error document, with its code. */
    void (*settle)(int error);
} RequestHooks;

/* serve_request() with hooks (NULL for none). */
int serve_request_with(int argc, char **argv, char **envp, RequestAnswer answer,
                       const RequestHooks *hooks);

/* Where the program was started from (argv[0], may be NULL), for
 * request_program_name(). */
void request_program_path(const char *path);

/* The program's name as it was started (its file name), for log lines; a
 * static string. */
const char *request_program_name(void);

/* Writes one line to standard error, which the web server puts into its
 * error log: "PROGRAM: what", then, when sent is not NULL, ': "' and at
 * most a short prefix of sent (what the client sent; bytes other than
 * printable ASCII as '?') and '"'. */
void log_request_line(const char *what, const char *sent);

G_END_DECLS

#endif
