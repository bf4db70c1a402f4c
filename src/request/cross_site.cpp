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

/* Whether BRENVO_HOSTS names hosts at all: names separated by spaces,
 * tabs or commas. */
constexpr char host_separators[] = " \t,";

bool names_hosts(const char *hosts)
{
    return hosts != nullptr && hosts[strspn(hosts, host_separators)] != '\0';
}

/* Whether the list of names holds the host of length bytes at host,
 * without regard to ASCII case. */
bool host_listed(const char *hosts, const char *host, size_t length)
{
    for (const char *name = hosts + strspn(hosts, host_separators); *name != '\0';) {
        size_t name_length = strcspn(name, host_separators);
        if (name_length == length && g_ascii_strncasecmp(name, host, length) == 0)
            return true;
        name += name_length;
        name += strspn(name, host_separators);
    }
    return false;
}

/* The variable that names the host the request was sent to, when it is
 * not one of hosts: HTTP_HOST, else SERVER_NAME; nullptr when it is. */
const char *unlisted_host_variable(char **envp, const char *hosts)
{
    const char *variable = "HTTP_HOST";
    const char *host = g_environ_getenv(envp, variable);
    if (host == nullptr || host[0] == '\0') {
        variable = "SERVER_NAME";
        host = g_environ_getenv(envp, variable);
    }
    Origin origin = {};
    if (host == nullptr || host[0] == '\0')
        return "HTTP_HOST";
    if (!read_authority(host, &origin) || !host_listed(hosts, origin.host, origin.host_length))
        return variable;
    return nullptr;
}

/* The second HTTP_HOST of the environment when it differs from the first
 * (without regard to ASCII case), else nullptr. A server that passes the
 * Host header and a configured value both (nginx with Debian's
 * fastcgi_params and a fastcgi_param HTTP_HOST of its own) gives the
 * program two: which of them the client meant cannot be told. */
const char *second_host(char **envp)
{
    constexpr char prefix[] = "HTTP_HOST=";
    const char *first = nullptr;
    for (char **entry = envp; entry != nullptr && *entry != nullptr; entry++) {
        if (strncmp(*entry, prefix, sizeof prefix - 1) != 0)
            continue;
        const char *value = *entry + sizeof prefix - 1;
        if (first == nullptr)
            first = value;
        else if (g_ascii_strcasecmp(first, value) != 0)
            return value;
    }
    return nullptr;
}

} // namespace

const char *cross_site_variable(char **envp)
{
    if (second_host(envp) != nullptr)
        return "HTTP_HOST";
    /* Empty counts as absent, as for the other CGI variables. */
    const char *hosts = g_environ_getenv(envp, BRENVO_HOSTS_VARIABLE);
    if (names_hosts(hosts)) {
        const char *variable = unlisted_host_variable(envp, hosts);
        if (variable != nullptr)
            return variable;
    }
    const char *site = g_environ_getenv(envp, "HTTP_SEC_FETCH_SITE");
    if (site != nullptr && site[0] != '\0' && g_strcmp0(site, "same-origin") != 0 &&
        g_strcmp0(site, "none") != 0)
        return "HTTP_SEC_FETCH_SITE";
    /* Whatever Sec-Fetch-Site says: a header that a client other than a
     * browser may write as it likes never lets a foreign Origin pass. */
    const char *origin = g_environ_getenv(envp, "HTTP_ORIGIN");
    if (origin != nullptr && origin[0] != '\0' && !is_own_origin(envp, origin))
        return "HTTP_ORIGIN";
    return nullptr;
}

namespace {

struct Refusal {
    const char *variable;
    const char *line;
};

constexpr Refusal refusals[] = {
    {"HTTP_ORIGIN", "error 30: cross-site set refused, Origin"},
    {"HTTP_SEC_FETCH_SITE", "error 30: cross-site set refused, Sec-Fetch-Site"},
    {"HTTP_HOST", "error 30: cross-site set refused, Host"},
    {"SERVER_NAME", "error 30: cross-site set refused, SERVER_NAME"},
};

} // namespace

int refuse_cross_site(char **envp)
{
    const char *variable = cross_site_variable(envp);
    if (variable == nullptr)
        return 0;
    const char *second = second_host(envp);
    if (second != nullptr) {
        log_request_line("error 30: cross-site set refused, two differing Host values, the second",
                         second);
        return BRENVO_ERROR_ACTION;
    }
    for (const Refusal &r : refusals) {
        if (g_strcmp0(variable, r.variable) == 0)
            log_request_line(r.line, g_environ_getenv(envp, variable));
    }
    return BRENVO_ERROR_ACTION;
}
