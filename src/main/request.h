/* Request handling shared by every program of the interface: one program
 * per request, each reading its request, checking the schema version,
 * answering and cleaning up in the same order. */
#ifndef BRENVO_REQUEST_H
#define BRENVO_REQUEST_H

#include <glib.h>

G_BEGIN_DECLS

/* TRUE when the request may name this schema version: "1" or "1.3", byte
 * for byte. */
gboolean is_supported_version(const char *version);

/* Writes one document answering a readable request whose schema version is
 * accepted; envp is the environment main() received. */
typedef void (*RequestAnswer)(char **envp);

/* The whole life of one request, called from main() with its parameters:
 * reads the request with the CGI request library; when it is readable,
 * answers an unsupported "schemaversion" with error 40 and anything else
 * with answer(envp); cleans up. Returns main()'s exit status: 0 after a
 * document, -1 (nothing written) when the request cannot be read. */
int serve_request(int argc, char **argv, char **envp, RequestAnswer answer);

G_END_DECLS

#endif
