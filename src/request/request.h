/* The request steps every program of the interface shares: one program per
 * request, each reading its request, checking the schema version,
 * answering and cleaning up in the same order, every one bounded by the
 * request deadline while it reads. A program that talks to the video
 * service stays bounded by it until its last call, and one that writes
 * settings refuses requests that a browser marks as cross-site. */
#ifndef BRENVO_REQUEST_H
#define BRENVO_REQUEST_H

#include <glib.h>

G_BEGIN_DECLS

/* TRUE when the request may name this schema version: "1" or "1.3", byte
 * for byte. */
gboolean is_supported_version(const char *version);

/* Answers a readable request whose schema version is accepted; envp is the
 * environment main() received. Returns 0 after writing its own document,
 * or an error code of the interface, whose error document the shared steps
 * write (with a log line for error 10). */
typedef int (*RequestAnswer)(char **envp);

/* The whole life of one request of a program that does not talk to the
 * video service, called from main() with its parameters: arms the request
 * deadline (BRENVO_DEADLINE seconds from the web server's environment, 1
 * to 3600; 5 when unset or anything else), reads the request with the CGI
 * request library and disarms it; when the request is readable, answers an
 * unsupported "schemaversion" with error 40 and anything else with
 * answer(envp); cleans up. Returns main()'s exit status: 0 after a
 * document, -1 (nothing written, one line on standard error naming the
 * reason) when the request cannot be read. A request still not read when
 * the deadline passes cannot be read either: the process then exits with
 * status 255 at once, nothing written, one line naming the deadline. */
int serve_request(int argc, char **argv, char **envp, RequestAnswer answer);

/* What a program that talks to the video service does with it. */
typedef enum {
    SERVICE_READS,  /* reads settings only */
    SERVICE_WRITES, /* writes settings: a cross-site request gets error 30 */
} ServiceUse;

/* serve_request() for a program that talks to the video service: from its
 * start the request has until the same deadline to be answered, counted
 * once, never again at a step. When it passes while the request is read,
 * the request cannot be read, as above. When it passes later, the program
 * logs one line naming the step it was in, then writes the whole error-10
 * document (nothing else was written yet) and exits with status 0, even
 * when the client has gone. A write the service had already received may still be
 * applied. For SERVICE_WRITES a request with the schema version accepted
 * that a browser marks as coming from another origin is answered with
 * error 30 before answer() runs. */
int serve_service_request(int argc, char **argv, char **envp, ServiceUse use, RequestAnswer answer);

/* The step the request is in, named in the log line of a passed deadline
 * or of error 10: step is a static string ("reading channel"), followed by
 * " N" when channel is above 0. */
void request_step(const char *step, int channel);

/* For a program that writes, before its first write: waits until no other
 * set holds the settings lock and takes it, so that two sets never write
 * at once; readers take none. It waits no longer than the client's calls
 * may take (the deadline less the time kept for the answer). 0 once it is
 * held, until unlock_settings(), an error document or the end of the
 * process; otherwise error 10, whose log line names why ("another set
 * held the settings lock while waiting to write"). */
int lock_settings(void);

/* Releases the settings lock after the last write. */
void unlock_settings(void);

/* Called by a program that talks to the video service once its last call
 * has returned, before it writes its success document: the deadline no
 * longer applies, so the document is never cut by it. */
void end_service_calls(void);

G_END_DECLS

#endif
