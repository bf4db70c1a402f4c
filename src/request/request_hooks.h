/* The core of serve_request() with the hooks that a program talking to the
 * video service adds (service_request.cpp). Private to the request steps. */
#ifndef BRENVO_REQUEST_HOOKS_H
#define BRENVO_REQUEST_HOOKS_H

#include "deadline.h"
#include "request.h"

typedef struct RequestHooks {
    /* Runs after the version check, before answer(): 0, or the error
     * code that answers the request instead. */
    RequestAnswer check;
    /* Runs before the shared steps write an error document, with its code. */
    void (*settle)(int error);
    /* Prepares what answers a deadline of seconds, armed right after,
     * when it passes after the request was read (arm_deadline()): the
     * answer, or nullptr, when the deadline ends once the request is read. */
    DeadlineAnswer (*prepare_deadline)(unsigned seconds);
} RequestHooks;

/* The value of the variable name in envp, or nullptr. */
const char *request_environment_value(char **envp, const char *name);

/* serve_request() with hooks (nullptr for none). */
int serve_request_with(int argc, char **argv, char **envp, RequestAnswer answer,
                       const RequestHooks *hooks);

#endif
