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
    /* Answers the deadline when it passes after the request was read
     * (arm_deadline()); nullptr: the deadline ends once it is read. */
    DeadlineAnswer deadline_answer;
} RequestHooks;

/* The value of the variable name in envp, or nullptr. */
const char *request_environment_value(char **envp, const char *name);

/* serve_request() with hooks (nullptr for none). */
int serve_request_with(int argc, char **argv, char **envp, RequestAnswer answer,
                       const RequestHooks *hooks);

#endif
