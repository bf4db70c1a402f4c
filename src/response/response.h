/* Response documents of the Brenvo interface: every answer is one XML
 * document on standard output, CGI header first, flushed once at its end. */
#ifndef BRENVO_RESPONSE_H
#define BRENVO_RESPONSE_H

#include <glib.h>

#include "params.h"

G_BEGIN_DECLS

/* The GetSchemaVersions success: every schema version, newest first. */
void print_schema_versions(void);

/* The error document for an error code of the interface; a code without a
 * description of its own gets the general one. */
void print_general_error(int code);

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
