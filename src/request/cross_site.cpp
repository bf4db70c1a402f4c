/* The cross-site check of a request that writes settings. */
#include "cross_site.h"

#include <stdlib.h>
#include <string.h>

#include <glib.h>

#include "log_line.h"
#include "response.h"

namespace {

/* An origin split into its parts; host points into the text it came from
 * and is host_length bytes long. */
struct Origin {
    const char *scheme;
    const char *host;
    size_t host_length;
    long port;
};

long default_port(const char *scheme)
{
    return g_ascii_strcasecmp(scheme, "https") == 0 ? 443 : 80;
}

/* A port: one to five decimal digits ending the text. */
bool read_port(const char *text, long *port)
{
    size_t length = strlen(text);
    if (length == 0 || length > 5 || strspn(text, "0123456789") != length)
        return false;
    *port = strtol(text, nullptr, 10);
    return true;
}

/* "host", "host:port", "[v6]" or "[v6]:port" into origin's host and port
 * (-1 when none is written). */
bool read_authority(const char *authority, Origin *origin)
{
    const char *colon = nullptr;
    if (authority[0] == '[') {
        const char *close = strchr(authority, ']');
        if (close == nullptr || (close[1] != '\0' && close[1] != ':'))
            return false;
        colon = close[1] == ':' ? close + 1 : nullptr;
    } else {
        colon = strchr(authority, ':');
    }
    origin->host = authority;
    origin->host_length =
        colon != nullptr ? static_cast<size_t>(colon - authority) : strlen(authority);
    origin->port = -1;
    if (origin->host_length == 0)
        return false;
    return colon == nullptr || read_port(colon + 1, &origin->port);
}

/* What a browser sends in Origin: "scheme://authority", nothing after it.
 * scheme is a copy to g_free(). */
bool read_origin(const char *text, Origin *origin, char **scheme)
{
    const char *separator = strstr(text, "://");
    if (separator == nullptr || separator == text || strchr(separator + 3, '/') != nullptr)
        return false;
    *scheme = g_strndup(text, static_cast<gsize>(separator - text));
    origin->scheme = *scheme;
    if (!read_authority(separator + 3, origin))
        return false;
    if (origin->port < 0)
        origin->port = default_port(origin->scheme);
    return true;
}

/* The origin the request was sent to, as the web server describes it: the
 * host from HTTP_HOST, else SERVER_NAME; the port written there, else
 * SERVER_PORT (nginx's stock fastcgi_params pass HTTP_HOST without it),
 * else the scheme's default. */
bool own_origin(char **envp, Origin *origin)
{
    const char *https = g_environ_getenv(envp, "HTTPS");
    const char *scheme = g_environ_getenv(envp, "REQUEST_SCHEME");
    if (https != nullptr && g_ascii_strcasecmp(https, "on") == 0)
        origin->scheme = "https";
    else
        origin->scheme = scheme != nullptr && scheme[0] != '\0' ? scheme : "http";
    const char *host = g_environ_getenv(envp, "HTTP_HOST");
    if (host == nullptr || host[0] == '\0')
        host = g_environ_getenv(envp, "SERVER_NAME");
    if (host == nullptr || !read_authority(host, origin))
        return false;
    const char *port = g_environ_getenv(envp, "SERVER_PORT");
    if (origin->port < 0 && (port == nullptr || !read_port(port, &origin->port)))
        origin->port = default_port(origin->scheme);
    return true;
}

bool is_own_origin(char **envp, const char *sent)
{
    Origin theirs = {};
    Origin ours = {};
    g_autofree char *scheme = nullptr;
    if (!read_origin(sent, &theirs, &scheme) || !own_origin(envp, &ours))
        return false;
    return g_ascii_strcasecmp(theirs.scheme, ours.scheme) == 0 &&
           theirs.host_length == ours.host_length &&
           g_ascii_strncasecmp(theirs.host, ours.host, ours.host_length) == 0 &&
           theirs.port == ours.port;
}

} // namespace

const char *cross_site_variable(char **envp)
{
    /* Empty counts as absent, as for the other CGI variables. */
    const char *site = g_environ_getenv(envp, "HTTP_SEC_FETCH_SITE");
    if (site != nullptr && site[0] != '\0')
        return g_strcmp0(site, "same-origin") == 0 || g_strcmp0(site, "none") == 0
                   ? nullptr
                   : "HTTP_SEC_FETCH_SITE";
    const char *origin = g_environ_getenv(envp, "HTTP_ORIGIN");
    if (origin == nullptr || origin[0] == '\0' || is_own_origin(envp, origin))
        return nullptr;
    return "HTTP_ORIGIN";
}

int refuse_cross_site(char **envp)
{
    const char *variable = cross_site_variable(envp);
    if (variable == nullptr)
        return 0;
    bool by_origin = g_strcmp0(variable, "HTTP_ORIGIN") == 0;
    log_request_line(by_origin ? "error 30: cross-site set refused, Origin"
                               : "error 30: cross-site set refused, Sec-Fetch-Site",
                     g_environ_getenv(envp, variable));
    return BRENVO_ERROR_ACTION;
}
