/* The request steps of the programs that talk to the video service: the
 * request deadline and, for the program that writes, the cross-site check.
 *
 * The deadline is an alarm armed before the request is read. Everything
 * its handler writes is prepared before then: the whole error-10 document,
 * rendered by the same writer as any other error document, and the start
 * of its log line. The handler only calls write(2) and _exit(2). Documents
 * are written through stdio and flushed once at their end, and the alarm
 * is disarmed before any document is written, so the handler never follows
 * a part of another one. Each call of the video-service client is bounded
 * by the time left before the deadline, less a margin, so that a stalled
 * service ends in the call's own error and the ordinary error-10 answer;
 * the alarm stays as the last bound. */
#include "request.h"

#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "origin.h"
#include "request_steps.h"
#include "response.h"
#include "video_service.h"

namespace {

constexpr long deadline_limit = 3600;

struct Deadline {
    char *document = nullptr; /* (owned) the error-10 document, CGI header first */
    size_t document_length = 0;
    char line_start[128] = "";
    size_t line_start_length = 0;
};

Deadline deadline;

/* The step and its channel, read by the alarm's handler. */
const char *volatile current_step = "reading the request";
volatile sig_atomic_t current_channel = 0;

ServiceUse program_use = SERVICE_READS;
RequestAnswer program_answer = nullptr;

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

/* Appends text to the buffer at *at, never past end. */
void append(char **at, const char *end, const char *text, size_t length)
{
    size_t room = static_cast<size_t>(end - *at);
    length = length < room ? length : room;
    memcpy(*at, text, length);
    *at += length;
}

/* " N" for channel N, written without stdio. */
void append_channel(char **at, const char *end, int channel)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + channel % 10);
        channel /= 10;
    } while (channel > 0 && n < 11);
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
    const char *step = current_step;
    append(&at, end, step, strlen(step));
    if (current_channel > 0)
        append_channel(&at, end, current_channel);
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

/* The error-10 document as print_general_error() writes it: standard
 * output is a memory stream while it runs. */
bool prepare_document()
{
    FILE *memory = open_memstream(&deadline.document, &deadline.document_length);
    if (memory == nullptr)
        return false;
    FILE *out = stdout;
    stdout = memory;
    print_general_error(BRENVO_ERROR_INTERNAL);
    stdout = out;
    return fclose(memory) == 0;
}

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
    /* The client's calls end a tenth of the deadline, at most half a
     * second, before the alarm: time to answer error 10 and log why. */
    gint64 span = gint64{seconds} * G_USEC_PER_SEC;
    video_service_set_deadline(g_get_monotonic_time() + span - MIN(span / 10, G_USEC_PER_SEC / 2));
    return true;
}

/* Error 10 names the step that failed and why; error 30 of a cross-site
 * request has logged its own line. */
void settle(int error)
{
    end_service_calls();
    if (error != BRENVO_ERROR_INTERNAL)
        return;
    char line[160];
    const char *cause = video_service_failure_text(video_service_last_failure());
    if (current_channel > 0)
        g_snprintf(line, sizeof line, "error 10: %s while %s %d", cause, current_step,
                   static_cast<int>(current_channel));
    else
        g_snprintf(line, sizeof line, "error 10: %s while %s", cause, current_step);
    log_request_line(line, nullptr);
}

int check_origin(char **envp)
{
    if (program_use != SERVICE_WRITES)
        return 0;
    const char *variable = cross_site_variable(envp);
    if (variable == nullptr)
        return 0;
    bool by_origin = g_strcmp0(variable, "HTTP_ORIGIN") == 0;
    log_request_line(by_origin ? "error 30: cross-site set refused, Origin"
                               : "error 30: cross-site set refused, Sec-Fetch-Site",
                     g_environ_getenv(envp, variable));
    return BRENVO_ERROR_ACTION;
}

int answer_in_time(char **envp)
{
    request_step("answering", 0);
    return program_answer(envp);
}

} // namespace

void request_step(const char *step, int channel)
{
    current_channel = channel;
    current_step = step;
}

void end_service_calls(void)
{
    alarm(0);
}

int serve_service_request(int argc, char **argv, char **envp, ServiceUse use, RequestAnswer answer)
{
    program_use = use;
    program_answer = answer;
    /* The name the log lines start with, before anything may need it. */
    request_program_path(argc > 0 ? argv[0] : nullptr);
    if (!arm_deadline(envp))
        log_request_line("the request deadline could not be armed", nullptr);
    static constexpr RequestHooks hooks = {check_origin, settle};
    int status = serve_request_with(argc, argv, envp, answer_in_time, &hooks);
    end_service_calls();
    free(deadline.document);
    return status;
}
