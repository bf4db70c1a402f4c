/* Client of the video service on the D-Bus system bus: the channel count
 * and the per-channel Brenvo settings. Values cross this interface as text;
 * integer settings are converted at the bus. All calls are synchronous. */
#ifndef BRENVO_VIDEO_SERVICE_H
#define BRENVO_VIDEO_SERVICE_H

#include <gio/gio.h>

G_BEGIN_DECLS

/* A new proxy of the video service's object at object_path, its properties
 * loaded, or NULL (logged) when there is no bus or the service is not on it.
 * It does not relay the object's signals (the process runs no main loop).
 * Release with g_object_unref(). */
GDBusProxy *get_proxy(const char *object_path, const char *interface_name);

/* The number of video channels, or -1 when it cannot be read. */
int get_num_channels(void);

/* A setting of channel camera ("1" .. "32", written exactly so), as loaded
 * when the channel was first read in this process; type is G_TYPE_INT for an
 * integer setting and G_TYPE_STRING otherwise. A new string to g_free(), or
 * NULL, also for any other channel text and for a value of another type. */
char *get_channel_value(const char *camera, const char *property, GType type);

/* Writes a setting of channel camera; TRUE when the service accepted it.
 * FALSE without a bus call when camera is not a single object-path element
 * (letters, digits, underscore), or value is no integer of 32 bits (leading
 * number; text after it is ignored) or, for a string setting, not UTF-8. */
gboolean set_channel_value(const char *camera, const char *value, const char *property, GType type);

/* Per setting: a single-channel setter (value first, then channel), an
 * all-channel setter (value, channel count; stops at the first failure) and
 * a getter. */
gboolean set_strength(const char *value, const char *camera);
gboolean set_strength_all_channels(const char *value, int count);
char *get_strength(const char *camera);

gboolean set_gop_mode(const char *value, const char *camera);
gboolean set_gop_mode_all_channels(const char *value, int count);
char *get_gop_mode(const char *camera);

gboolean set_max_gop_length(const char *value, const char *camera);
gboolean set_max_gop_length_all_channels(const char *value, int count);
char *get_max_gop_length(const char *camera);

gboolean set_fps_mode(const char *value, const char *camera);
gboolean set_fps_mode_all_channels(const char *value, int count);
char *get_fps_mode(const char *camera);

gboolean set_min_fps(const char *value, const char *camera);
gboolean set_min_fps_all_channels(const char *value, int count);
char *get_min_fps(const char *camera);

gboolean set_profile(const char *value, const char *camera);
gboolean set_profile_all_channels(const char *value, int count);
char *get_profile(const char *camera);

gboolean set_profile_level(const char *value, const char *camera);
gboolean set_profile_level_all_channels(const char *value, int count);
char *get_profile_level(const char *camera);

G_END_DECLS

#endif
