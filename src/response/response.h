/* Response documents of the Brenvo interface: every answer is one XML
 * document on standard output, CGI header first, flushed once at its end. */
#ifndef BRENVO_RESPONSE_H
#define BRENVO_RESPONSE_H

#include <stddef.h>

#include <glib.h>

#include "params.h"

G_BEGIN_DECLS

/* The interface's error codes, each with a description of its own. */
enum {
    BRENVO_ERROR_INTERNAL = 10,
    BRENVO_ERROR_CHANNEL = 20,
    BRENVO_ERROR_ACTION = 30,
    BRENVO_ERROR_VERSION = 40,
    BRENVO_ERROR_STRENGTH = 50,
    BRENVO_ERROR_GOP_MODE = 60,
    BRENVO_ERROR_MAX_GOP_LENGTH = 70,
    BRENVO_ERROR_FPS_MODE = 80,
    BRENVO_ERROR_MIN_FPS = 90,
    BRENVO_ERROR_PROFILE = 100,
    BRENVO_ERROR_PROFILE_LEVEL = 110,
};

/* The GetSchemaVersions success: every schema version, newest first. */
void print_schema_versions(void);

/* The error document for an error code of the interface; a code without a
 * description of its own gets the general one. */
void print_general_error(int code);

/* The room that render_general_error() needs for any code, its NUL
 * included. */
#define BRENVO_ERROR_DOCUMENT_BYTES 768

/* The body of print_general_error(code)'s document (from the XML
 * declaration to the root end tag) into buffer, size bytes with its NUL.
 * Returns its length, or -1 when size is too small. Writes nothing to
 * standard output: a document for a time when stdio cannot be called (a
 * signal handler's), prepared before. */
int render_general_error(int code, char *buffer, size_t size);

/* The CGI header of an XML document as the bundled request library's
 * CGI_xml_setup() writes it, for a document written without that library:
 * the one a signal handler writes. */
#define BRENVO_CGI_XML_HEADER "Content-Type: text/xml; charset=utf-8\n\n"

/* The status document: the header once, one block per channel, the footer
 * once. Only the footer flushes. */
void print_status_header(void);
void print_status(const char *channel, const char *strength, const char *gop_mode,
                  const char *max_gop_length, const char *fps_mode, const char *min_fps,
                  const char *profile, const char *profile_level);
void print_status_footer(void);

void print_general_success(void);

/* List documents; a list ends at its first NULL element. */
void print_strengths(char **strengths);
void print_gop_modes(char **modes);
void print_fps_modes(char **modes);
void print_profiles(const ProfileEntry *profiles);

G_END_DECLS

#endif
