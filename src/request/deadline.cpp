/* The request deadline of the programs that talk to the video service, and
 * the step of the request that its log lines name.
 *
 * The deadline is an alarm armed before the request is read. Everything
 * its handler writes is prepared before then: the whole error-10 document,
 * rendered by the same writer as any other error document, and the start
 * of its log line; the handler only adds the step, and calls nothing but
 * write(2) and _exit(2). Documents are written through stdio and flushed
 * once at their end, and the alarm is disarmed before any document is
 * written, so the handler never follows a part of another one. The
 * calls of the video-service client are bounded by the time left before
 * the alarm (service_request.cpp), so that the alarm is only the last
 * bound. */
#include "deadline.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include <glib.h>

#include "log_line.h"
#include "request.h"
#include "response.h"

namespace {

constexpr long deadline_limit = 3600;

/* The step the request is in: a static text, and a channel number for
 * " N" after it (0 for none). */
struct Step {
    const char *text;
    int channel;
};

/* request_step() fills the record the handler is not reading, then makes
 * it the current one with a single pointer store: the handler, which
 * interrupts the program between any two of its instructions, always
 * reads a whole record. */
Step steps[2] = {{"reading the request", 0}, {"reading the request", 0}};
const Step *volatile current_step = &steps[0];

/* What the handler writes besides the step, prepared when it is armed. */
struct Deadline {
    char document[sizeof BRENVO_CGI_XML_HEADER + BRENVO_ERROR_DOCUMENT_BYTES]; /* header first */
    size_t document_length;
    char line_start[128];
    size_t line_start_length;
    gint64 end; /* when the alarm fires (g_get_monotonic_time()), 0: not armed */
};

Deadline deadline;

unsigned deadline_seconds(char **envp)
{
    const char *text = g_environ_getenv(envp, BRENVO_DEADLINE_VARIABLE);
    if (text == nullptr || text[0] < '1' || text[0] > '9')
        return BRENVO_DEADLINE_DEFAULT;
    char *end = nullptr;
    long seconds = strtol(text, &end, 10);
    if (*end != '\0' || seconds > deadline_limit)
        return BRENVO_DEADLINE_DEFAULT;
    return static_cast<unsigned>(seconds);
}

/* Appends text to the line at *at, never past end. Async-signal-safe, as
 * everything the handler calls. */
void append(char **at, const char *end, const char *text, size_t length)
{
    size_t room = static_cast<size_t>(end - *at);
    length = length < room ? length : room;
    memcpy(*at, text, length);
    *at += length;
}

/* The current step: its text, then " N" for its channel N. */
void append_step(char **at, const char *end)
{
    const Step *step = current_step;
    std::atomic_signal_fence(std::memory_order_acquire);
    append(at, end, step->text, strlen(step->text));
    if (step->channel <= 0)
        return;
    char digits[12];
    int n = 0;
    for (int channel = step->channel; channel > 0 && n < 11; channel /= 10)
        digits[n++] = static_cast<char>('0' + channel % 10);
    append(at, end, " ", 1);
    while (n > 0)
        append(at, end, &digits[--n], 1);
}

/* The log line first: once the client has its answer, the server's error
 * log already says why. */
void on_deadline(int)
{
    char line[256] = "";
    char *at = line;
    const char *end = line + sizeof line - 1;
    append(&at, end, deadline.line_start, deadline.line_start_length);
    append_step(&at, end);
    *at++ = '\n';
    if (write(STDERR_FILENO, line, static_cast<size_t>(at - line)) < 0) {
        /* Nowhere else to say it. */
    }
    /* Shorter than PIPE_BUF: written whole or not at all. */
    if (write(STDOUT_FILENO, deadline.document, deadline.document_length) < 0) {
        /* The client has gone: there is no one left to answer. */
    }
    _exit(0);
}

/* The error-10 document, CGI header first. */
bool prepare_document()
{
    constexpr size_t header_length = sizeof BRENVO_CGI_XML_HEADER - 1;
    memcpy(deadline.document, BRENVO_CGI_XML_HEADER, header_length);
    int length = render_general_error(BRENVO_ERROR_INTERNAL, deadline.document + header_length,
                                      sizeof deadline.document - header_length);
    if (length < 0)
        return false;
    deadline.document_length = header_length + static_cast<size_t>(length);
    return true;
}

} // namespace

bool arm_deadline(char **envp)
{
    unsigned seconds = deadline_seconds(envp);
    int length =
        g_snprintf(deadline.line_start, sizeof deadline.line_start,
                   "%s: error 10: deadline of %u s passed while ", request_program_name(), seconds);
    deadline.line_start_length = static_cast<size_t>(length);
    if (!prepare_document())
        return false;
    struct sigaction action = {};
    action.sa_handler = on_deadline;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, nullptr) != 0)
        return false;
    alarm(seconds);
    deadline.end = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
    return true;
}

gint64 deadline_end(void)
{
    return deadline.end;
}

void log_service_failure(const char *cause)
{
    static constexpr char start[] = "error 10: ";
    static constexpr char middle[] = " while ";
    char line[160] = "";
    char *at = line;
    const char *end = line + sizeof line - 1;
    append(&at, end, start, sizeof start - 1);
    append(&at, end, cause, strlen(cause));
    append(&at, end, middle, sizeof middle - 1);
    append_step(&at, end);
    log_request_line(line, nullptr);
}

void request_step(const char *step, int channel)
{
    Step *next = current_step == &steps[0] ? &steps[1] : &steps[0];
    next->text = step;
    next->channel = channel;
    /* The record is whole before it becomes the current one. */
    std::atomic_signal_fence(std::memory_order_release);
    current_step = next;
}

void end_service_calls(void)
{
    alarm(0);
}
