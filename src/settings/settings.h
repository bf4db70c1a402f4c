/* The per-channel Brenvo settings as the status and settings requests name
 * them, and the channel those requests address. */
#ifndef BRENVO_SETTINGS_H
#define BRENVO_SETTINGS_H

#include <glib.h>

G_BEGIN_DECLS

/* One setting: its request parameter, its check, the error code that
 * answers a value the check refuses, its access to the video service, and
 * the steps of writing it as log lines name them (static texts, each
 * followed by the channel's number). */
typedef struct BrenvoSetting {
    const char *parameter;
    gboolean (*is_valid)(const char *value);
    int error_code;
    gboolean (*set)(const char *value, const char *channel);
    char *(*get)(const char *channel); /* a new string to g_free(), or NULL */
    const char *writing_step;          /* "writing strength to channel" */
    const char *writing_every_step;    /* "writing strength to every channel, at channel" */
} BrenvoSetting;

#define BRENVO_SETTING_COUNT 7

/* The settings in the order of the status block: strength, GOP mode,
 * maximum GOP length, FPS mode, minimum FPS, profile, profile level.
 * A static table of BRENVO_SETTING_COUNT entries. */
const BrenvoSetting *get_settings(void);

/* Reads a request's channel argument. "quad" is every channel: 0 and
 * *number is 0. A channel the channel check accepts: 0 and *number is its
 * number ("2x" is 2). Otherwise the error code: 20 for text that is no
 * channel number (also NULL, "0", "+1") and for a number beyond a channel
 * count that was read; 10 when a number's check needed the count and it
 * could not be read. The count is read once, and only for a number. */
int read_channel(const char *channel, int *number);

G_END_DECLS

#endif
