/* The steps every request program takes: read the request, check the
 * schema version, answer, clean up. A request that cannot be read gets no
 * answer at all and exit status 255, so the web server reports a server
 * error. */
#include "request.h"

#include "cgiparser.h"
#include "response.h"

namespace {

/* Results 0 and 7 of the request library can be served; a 0 promises a
 * query. */
bool request_is_readable(int saved)
{
    if (saved != 0 && saved != 7)
        return false;
    const char *query = CGI_get_query();
    return saved == 7 || query != nullptr;
}

} // namespace

gboolean is_supported_version(const char *version)
{
    return g_strcmp0(version, "1") == 0 || g_strcmp0(version, "1.3") == 0;
}

int serve_request(int argc, char **argv, char **envp, RequestAnswer answer)
{
    int status = -1;
    if (request_is_readable(CGI_save_env(argc, argv, envp))) {
        const char *version = CGI_get_value("schemaversion");
        if (version != nullptr && !is_supported_version(version))
            print_general_error(BRENVO_ERROR_VERSION);
        else
            answer(envp);
        status = 0;
    }
    CGI_cleanup();
    return status;
}
