/* What a program that talks to the video service answers when its
 * deadline passes after the request was read, and the step of the request
 * that its log lines name. Private to the request steps. */
#ifndef BRENVO_REQUEST_SERVICE_DEADLINE_H
#define BRENVO_REQUEST_SERVICE_DEADLINE_H

#include "deadline.h"

/* Prepares the error-10 document that answers a passed deadline; the
 * answer for arm_deadline(), or nullptr when it cannot be prepared. */
DeadlineAnswer prepare_deadline_answer(void);

/* The log line of an error 10 that the video service caused: the step
 * request_step() named last. */
void log_service_failure(void);

#endif
