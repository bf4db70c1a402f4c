/* The steps every request program takes: arm the request deadline, read
 * the request, check the schema version, answer, clean up. A request that
 * cannot be read (also one still not read when the deadline passes) gets no
 * answer at all and exit status 255, so the web server reports a server
 * error; one line on standard error, which the web server puts into its
 * error log, tells the operator why. */
#include "request.h"

#include "cgiparser.h"
#include "deadline.h"
#include "log_line.h"
#include "request_hooks.h"
#include "response.h"

namespace {

struct Refusal {
    int result;
    const char *reason;
    const char *variable; /* the variable whose value caused it, or nullptr */
};

constexpr Refusal refusals[] = {
    {CGI_OK, "request not readable: result 0, no parameters", nullptr},
    {CGI_ERR_NO_ENVIRONMENT, "request not readable: result 1, no REQUEST_METHOD", nullptr},
    {CGI_ERR_METHOD, "request not readable: result 2, method", "REQUEST_METHOD"},
    {CGI_ERR_CONTENT_TYPE, "request not readable: result 3, body not form-urlencoded",
     "CONTENT_TYPE"},
    {CGI_ERR_LENGTH_INVALID, "request not readable: result 5, Content-Length not a number",
     "CONTENT_LENGTH"},
    {CGI_ERR_LENGTH_TOO_LARGE, "request not readable: result 6, body too large", "CONTENT_LENGTH"},
    {CGI_ERR_BODY_SHORT, "request not readable: result 8, body shorter than Content-Length",
     "CONTENT_LENGTH"},
    {CGI_ERR_ESCAPE, "request not readable: result 9, '%' without two hex digits", nullptr},
    {CGI_ERR_NUL, "request not readable: result 10, a NUL byte in a parameter", nullptr},
};

/* Results 0 and 7 of the request library can be served; a 0 promises a
 * query. */
bool request_is_readable(int saved)
{
    if (saved != 0 && saved != 7)
        return false;
    const char *query = CGI_get_query();
    return saved == 7 || query != nullptr;
}

void log_unreadable(int saved, char **envp)
{
    for (const Refusal &r : refusals) {
        if (r.result == saved) {
            const char *sent =
                r.variable != nullptr ? request_environment_value(envp, r.variable) : nullptr;
            log_request_line(r.reason, sent);
            return;
        }
    }
    log_request_line("request not readable: another result of the request library", nullptr);
}

} // namespace

/* By hand rather than with g_environ_getenv(): every import is bound when a
 * program starts, and the lists, which look up no other variable, must not
 * pay for one more. */
const char *request_environment_value(char **envp, const char *name)
{
    for (char **entry = envp; entry != nullptr && *entry != nullptr; entry++) {
        const char *e = *entry;
        const char *n = name;
        while (*n != '\0' && *e == *n) {
            e++;
            n++;
        }
        if (*n == '\0' && *e == '=')
            return e + 1;
    }
    return nullptr;
}

namespace {

/* Whether a and b are the same text, byte for byte, as g_strcmp0() tells:
 * compared here, since every import is bound when a program starts, and
 * this is the only string comparison that GetSchemaVersions makes. */
bool same_text(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

} // namespace

gboolean is_supported_version(const char *version)
{
    return version != nullptr && (same_text(version, "1") || same_text(version, "1.3"));
}

int serve_request_with(int argc, char **argv, char **envp, RequestAnswer answer,
                       const RequestHooks *hooks)
{
    request_program_path(argc > 0 ? argv[0] : nullptr);
    unsigned seconds = request_deadline_seconds(envp);
    DeadlineAnswer on_deadline = nullptr;
    if (hooks != nullptr && hooks->prepare_deadline != nullptr)
        on_deadline = hooks->prepare_deadline(seconds);
    if (!arm_deadline(seconds, on_deadline))
        log_request_line("the request deadline could not be armed", nullptr);
    int status = -1;
    int saved = CGI_save_env(argc, argv, envp);
    deadline_request_read();
    if (request_is_readable(saved)) {
        const char *version = CGI_get_value("schemaversion");
        int error = 0;
        if (version != nullptr && !is_supported_version(version))
            error = BRENVO_ERROR_VERSION;
        else if (hooks != nullptr && hooks->check != nullptr)
            error = hooks->check(envp);
        if (error == 0)
            error = answer(envp);
        if (error != 0 && hooks != nullptr && hooks->settle != nullptr)
            hooks->settle(error);
        if (error != 0)
            print_general_error(error);
        status = 0;
    } else {
        log_unreadable(saved, envp);
    }
    CGI_cleanup();
    return status;
}

int serve_request(int argc, char **argv, char **envp, RequestAnswer answer)
{
    return serve_request_with(argc, argv, envp, answer, nullptr);
}
