/* Whether a browser marks a request as coming from a page of another
 * origin than the one it is sent to (scheme, host and port). Private to
 * the request steps. */
#ifndef BRENVO_REQUEST_CROSS_SITE_H
#define BRENVO_REQUEST_CROSS_SITE_H

/* The variable of the web server's configuration that names the device's
 * own hosts: names or addresses (IPv6 in brackets, as in a URL), without a
 * port, separated by spaces, tabs or commas. Unset, empty or without a name:
 * any host. */
#define BRENVO_HOSTS_VARIABLE "BRENVO_HOSTS"

/* For the CGI environment envp: nullptr when the request may come from
 * the device's own pages or from no page at all; otherwise the name of the
 * variable that marks it cross-site (an empty variable counts as absent),
 * the first of:
 * - the environment holds HTTP_HOST twice (or more) with values that
 *   differ other than in ASCII case: HTTP_HOST, whatever else it holds
 *   (the host the request was sent to cannot be told);
 * - with BRENVO_HOSTS naming hosts, the host the request was sent to
 *   (HTTP_HOST, else SERVER_NAME; its port aside) is none of them, without
 *   regard to ASCII case: HTTP_HOST or SERVER_NAME, HTTP_HOST when neither
 *   is set (a page of a name that an attacker's DNS points at the device);
 * - HTTP_SEC_FETCH_SITE is neither "same-origin" nor "none" (typed by the
 *   user);
 * - HTTP_ORIGIN is "null" or anything that is not this request's own
 *   origin, whatever HTTP_SEC_FETCH_SITE says.
 * The request's own origin: scheme https when HTTPS is "on", else
 * REQUEST_SCHEME, else http; the host from HTTP_HOST, else SERVER_NAME;
 * the port written with it, else SERVER_PORT, else the scheme's default
 * (80, 443). Schemes and hosts compare without regard to ASCII case, ports
 * as numbers. */
const char *cross_site_variable(char **envp);

/* The check of a request that writes settings: 0 when it may, otherwise
 * error 30 after a log line naming the header (or variable) and what it
 * holds. */
int refuse_cross_site(char **envp);

#endif
