/* Whether a browser marks a request as coming from a page of another
 * origin than the one it is sent to (scheme, host and port). Private to
 * the request steps. */
#ifndef BRENVO_REQUEST_CROSS_SITE_H
#define BRENVO_REQUEST_CROSS_SITE_H

/* For the CGI environment envp: nullptr when the request may come from
 * the device's own pages or from no page at all; otherwise the name of the
 * variable that marks it cross-site (an empty variable counts as absent).
 * HTTP_SEC_FETCH_SITE, when present, decides alone: "same-origin" and
 * "none" (typed by the user) pass, any other value is cross-site. Without
 * it HTTP_ORIGIN decides: absent passes; "null" or anything that is not
 * this request's own origin is cross-site. The request's own origin:
 * scheme https when HTTPS is "on", else REQUEST_SCHEME, else http; the
 * host from HTTP_HOST, else SERVER_NAME; the port written with it, else
 * SERVER_PORT, else the scheme's default (80, 443). Schemes and hosts
 * compare without regard to ASCII case, ports as numbers. */
const char *cross_site_variable(char **envp);

/* The check of a request that writes settings: 0 when it may, otherwise
 * error 30 after a log line naming the variable and what it holds. */
int refuse_cross_site(char **envp);

#endif
