/* The vocabulary of the Brenvo settings: allowed values and one check per
 * request parameter. Every check takes the parameter's text as received. */
#ifndef BRENVO_PARAMS_H
#define BRENVO_PARAMS_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct ProfileEntry {
    const char *name; /* NULL ends a profile table */
    int max_level;
} ProfileEntry;

/* New copies of the GOP/FPS modes and of the strengths, NULL-terminated;
 * free with g_strfreev(). */
char **get_modes(void);
char **get_strengths(void);

/* The static profile table; not to be freed or changed. */
const ProfileEntry *get_profiles(void);

/* Checks of request parameters, each TRUE when the text is an allowed value.
 * Numbers are range-checked in full: a number too large for its reading
 * (strtol, g_ascii_strtoll) is invalid, never its low bits. The channel
 * check reads the channel count from the video service (not for "quad").
 * A NULL argument is a caller's fault: GLib's precondition warning, FALSE. */
gboolean is_valid_channel(const char *channel);

/* The channel text as the channel check reads it, without the channel
 * count: 0 for "quad", the leading number when the text starts with a
 * digit and the number is from 1 to G_MAXINT (above it no count reaches),
 * otherwise -1: no channel number at all. */
int channel_number(const char *channel);
gboolean is_valid_strength(const char *strength);
gboolean is_valid_gop_mode(const char *mode);
gboolean is_valid_fps_mode(const char *mode);
gboolean is_valid_max_gop_length(const char *length);
gboolean is_valid_min_fps(const char *fps);
gboolean is_valid_profile(const char *profile);
gboolean is_valid_profile_level(const char *level);

G_END_DECLS

#endif
