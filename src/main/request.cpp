/* The steps every request program takes: read the request, check the
 * schema version, answer, clean up. A request that cannot be read gets no
 * answer at all and exit status 255, so the web server reports a server
 * error; one line on standard error, which the web server puts into its
 * error log, tells the operator why. */
#include "request.h"

#include "cgiparser.h"
#include "request_steps.h"
#include "response.h"

namespace {

/* The longest prefix of anything the client sent that a log line quotes. */
constexpr int sent_prefix_bytes = 32;
constexpr int program_name_bytes = 40;

const char *program_path = nullptr;

struct Refusal {
    int result;
    const char *reason;
    const char *variable; /* the variable whose value caused it, or NULL */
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

/* The value of the variable name in envp, or NULL. By hand rather than with
 * g_environ_getenv(): every import is bound when a program starts, and this
 * path, taken only for a request that cannot be read, must not cost every
 * request of the lists one more. */
const char *environment_value(char **envp, const char *name)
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

void log_unreadable(int saved, char **envp)
{
    for (const Refusal &r : refusals) {
        if (r.result == saved) {
            const char *sent =
                r.variable != nullptr ? environment_value(envp, r.variable) : nullptr;
            log_request_line(r.reason, sent);
            return;
        }
    }
    log_request_line("request not readable: another result of the request library", nullptr);
}

/* text's first bytes, at most size - 1 of them, with every byte other than
 * printable ASCII (and '"', '\\') as '?'; "..." marks a cut. */
void copy_printable(char *copy, int size, const char *text)
{
    int i = 0;
    for (; i < size - 4 && text[i] != '\0'; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        copy[i] = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? static_cast<char>(c) : '?';
    }
    if (text[i] != '\0') {
        for (int dot = 0; dot < 3; dot++)
            copy[i++] = '.';
    }
    copy[i] = '\0';
}

} // namespace

gboolean is_supported_version(const char *version)
{
    return g_strcmp0(version, "1") == 0 || g_strcmp0(version, "1.3") == 0;
}

void request_program_path(const char *path)
{
    program_path = path;
}

const char *request_program_name(void)
{
    static char name[program_name_bytes] = "";
    if (name[0] == '\0') {
        const char *path = program_path != nullptr ? program_path : "brenvo";
        const char *base = path;
        for (const char *p = path; *p != '\0'; p++) {
            if (*p == '/' && p[1] != '\0')
                base = p + 1;
        }
        copy_printable(name, sizeof name, base);
    }
    return name;
}

void log_request_line(const char *what, const char *sent)
{
    /* Static, as the program name is: no stack array on the path of every
     * request, so no stack-protector import for the programs to bind. */
    static char prefix[sent_prefix_bytes + 4];
    prefix[0] = '\0';
    if (sent != nullptr)
        copy_printable(prefix, sizeof prefix, sent);
    g_printerr("%s: %s%s%s%s\n", request_program_name(), what, sent != nullptr ? ": \"" : "",
               prefix, sent != nullptr ? "\"" : "");
}

int serve_request_with(int argc, char **argv, char **envp, RequestAnswer answer,
                       const RequestHooks *hooks)
{
    if (program_path == nullptr && argc > 0)
        program_path = argv[0];
    int status = -1;
    int saved = CGI_save_env(argc, argv, envp);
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
