/* The answer of a program that talks to the video service when its
 * deadline passes after the request was read, and the step of the request
 * that its log lines name.
 *
 * Everything the answer writes besides the step is prepared when the
 * deadline is armed: the whole error-10 document, rendered by the same
 * writer as any other error document. The answer only adds the step to its
 * log line, and calls nothing but write(2) and _exit(2). Documents are
 * written through stdio and flushed once at their end, and the deadline is
 * disarmed before any document is written (end_service_calls()), so the
 * answer never follows a part of another one. The calls of the
 * video-service client are bounded by the time left before the alarm
 * (service_request.cpp), so that the alarm is only the last bound; both
 * are counted once from the program's start, never again at a step. */
#include "service_deadline.h"

#include <string.h>
#include <unistd.h>

#include <atomic>

#include <glib.h>

#include "log_line.h"
#include "request.h"
#include "response.h"

namespace {

/* The step the request is in: a static text, and a channel number for
 * " N" after it (0 for none). */
struct Step {
    const char *text;
    int channel;
};

/* request_step() fills the record the handler is not reading, then makes
 * it the current one with a single pointer store: the handler, which
 * interrupts the program between any two of its instructions, always
 * reads a whole record. Once the request is read, the shared steps check
 * it before the program names a step of its own. */
Step steps[2] = {{"checking the request", 0}, {"checking the request", 0}};
const Step *volatile current_step = &steps[0];

/* The error-10 document, CGI header first. */
char document[sizeof BRENVO_CGI_XML_HEADER + BRENVO_ERROR_DOCUMENT_BYTES];
size_t document_length;
gint64 end_time;

char *append_step(char *at, const char *end)
{
    const Step *step = current_step;
    std::atomic_signal_fence(std::memory_order_acquire);
    at = line_append(at, end, step->text);
    if (step->channel <= 0)
        return at;
    at = line_append(at, end, " ");
    return line_append_number(at, end, static_cast<unsigned>(step->channel));
}

/* The log line first: once the client has its answer, the server's error
 * log already says why. */
void answer_deadline(unsigned seconds)
{
    static char line[256];
    const char *end = line + sizeof line - 1;
    char *at = line_append_program(line, end);
    at = line_append(at, end, "error 10: deadline of ");
    at = line_append_number(at, end, seconds);
    at = line_append(at, end, " s passed while ");
    at = append_step(at, end);
    *at++ = '\n';
    if (write(STDERR_FILENO, line, static_cast<size_t>(at - line)) < 0) {
        /* Nowhere else to say it. */
    }
    /* Shorter than PIPE_BUF: written whole or not at all. */
    if (write(STDOUT_FILENO, document, document_length) < 0) {
        /* The client has gone: there is no one left to answer. */
    }
    _exit(0);
}

} // namespace

DeadlineAnswer prepare_deadline_answer(unsigned seconds)
{
    end_time = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
    constexpr size_t header_length = sizeof BRENVO_CGI_XML_HEADER - 1;
    memcpy(document, BRENVO_CGI_XML_HEADER, header_length);
    int length = render_general_error(BRENVO_ERROR_INTERNAL, document + header_length,
                                      sizeof document - header_length);
    if (length < 0)
        return nullptr;
    document_length = header_length + static_cast<size_t>(length);
    return answer_deadline;
}

gint64 deadline_end(void)
{
    return document_length > 0 ? end_time : 0;
}

void log_service_failure(const char *cause)
{
    static char line[192];
    const char *end = line + sizeof line - 1;
    char *at = line_append(line, end, "error 10: ");
    at = line_append(at, end, cause);
    at = line_append(at, end, " while ");
    *append_step(at, end) = '\0';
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
    disarm_deadline();
}
