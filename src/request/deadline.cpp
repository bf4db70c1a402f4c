/* The request deadline of every program: an alarm armed at its start,
 * before the request is read, so that no program outlives it whatever the
 * client sends (a body that trickles in, or never ends).
 *
 * While the request is read the handler answers nothing: a request that
 * has not arrived by then cannot be read, and gets what any unreadable
 * request gets, no document and exit status 255, with one line in the
 * server's error log. Once it is read, a program that talks to the video
 * service answers a passed deadline with its own answer (service_deadline.cpp);
 * the others, whose answer takes no time, disarm it.
 *
 * What is armed here is on the path of every request of every program, the
 * lists included: the environment is searched by hand, the text read
 * digit by digit, and nothing but sigaction(2), alarm(2), write(2) and
 * _exit(2) is imported, to keep the programs' start-up cost. */
#include "deadline.h"

#include <signal.h>
#include <unistd.h>

#include "log_line.h"
#include "request_hooks.h"

namespace {

struct Deadline {
    unsigned seconds;
    DeadlineAnswer answer;
    volatile sig_atomic_t request_read;
};

Deadline deadline;

/* Static, so that neither the handler nor arm_deadline() keeps an array or
 * a structure whose address is taken on its stack (a stack-protector
 * check, one more import to bind in every program). */
struct sigaction action;
char line[160];

/* A request that has not been read by the deadline: nothing on standard
 * output, which the web server answers with its own error page. */
void on_deadline(int)
{
    if (deadline.request_read && deadline.answer != nullptr)
        deadline.answer(deadline.seconds);
    const char *end = line + sizeof line - 1;
    char *at = line_append_program(line, end);
    at = line_append(at, end, "deadline of ");
    at = line_append_number(at, end, deadline.seconds);
    at = line_append(at, end, " s passed while reading the request");
    *at++ = '\n';
    if (write(STDERR_FILENO, line, static_cast<size_t>(at - line)) < 0) {
        /* Nowhere else to say it. */
    }
    _exit(255);
}

} // namespace

unsigned deadline_seconds(const char *text)
{
    if (text == nullptr || text[0] < '1' || text[0] > '9')
        return BRENVO_DEADLINE_DEFAULT;
    unsigned seconds = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return BRENVO_DEADLINE_DEFAULT;
        seconds = seconds * 10 + static_cast<unsigned>(*p - '0');
        /* Checked at each digit: a long text never wraps round. */
        if (seconds > BRENVO_DEADLINE_LIMIT)
            return BRENVO_DEADLINE_DEFAULT;
    }
    return seconds;
}

unsigned request_deadline_seconds(char **envp)
{
    return deadline_seconds(request_environment_value(envp, BRENVO_DEADLINE_VARIABLE));
}

bool arm_deadline(unsigned seconds, DeadlineAnswer answer)
{
    deadline.seconds = seconds;
    deadline.answer = answer;
    deadline.request_read = 0;
    action.sa_handler = on_deadline;
    if (sigaction(SIGALRM, &action, nullptr) != 0)
        return false;
    alarm(deadline.seconds);
    return true;
}

void deadline_request_read(void)
{
    deadline.request_read = 1;
    if (deadline.answer == nullptr)
        disarm_deadline();
}

void disarm_deadline(void)
{
    alarm(0);
}
