/* Client of the video service on the D-Bus system bus: the channel count
 * and the per-channel Brenvo settings. Values cross this interface as text;
 * integer settings are converted at the bus. All calls are synchronous.
 *
 * The process holds one connection to the system bus, taken by the first
 * call that needs it and kept until exit; every read and write goes over
 * it. When the bus closes it, the next call takes a new one. Failures are
 * logged through syslog(3) at LOG_ERR (see docs/http-interface.md, "Log
 * lines"). */
#ifndef BRENVO_VIDEO_SERVICE_H
#define BRENVO_VIDEO_SERVICE_H

#include <gio/gio.h>

G_BEGIN_DECLS

/* Why the last operation of this module failed. */
typedef enum {
    VIDEO_SERVICE_OK = 0,        /* it did not fail */
    VIDEO_SERVICE_NO_CONNECTION, /* no connection to the system bus, or it closed */
    VIDEO_SERVICE_TIMED_OUT,     /* a call had no answer in time (the deadline passed) */
    VIDEO_SERVICE_FAILED,        /* the service answered with an error, or without a
                                    value of the setting's type */
    VIDEO_SERVICE_NOT_FOUND,     /* the service is not on the bus */
    VIDEO_SERVICE_INVALID,       /* refused by this client before any call: no channel of
                                    an object path, no value of the setting's type, a
                                    NULL argument */
} VideoServiceFailure;

/* The cause of the last failure of a call of this module, VIDEO_SERVICE_OK
 * when the last call succeeded. Each call sets it. */
VideoServiceFailure video_service_last_failure(void);

/* The cause as a log line names it, for example "the video service timed
 * out"; a static string. */
const char *video_service_failure_text(VideoServiceFailure failure);

/* The time by which every call must have its answer, in the microseconds of
 * g_get_monotonic_time(); 0 (the start) for none, when each call has GIO's
 * default timeout. A call's timeout is the time left; once it has passed, a
 * call fails at once with VIDEO_SERVICE_TIMED_OUT. */
void video_service_set_deadline(gint64 end);

/* A new proxy of the video service's object at object_path, its properties
 * loaded with one GetAll of interface_name, or NULL (logged) when there is no
 * bus, the service is not on it, or the service does not answer the GetAll.
 * The proxy is on the unique name of the service's process that answered;
 * making it asks the bus daemon nothing. It does not relay the object's
 * signals (the process runs no main loop), nor does it track later changes
 * of the properties or of the name's owner. Release with g_object_unref(). */
GDBusProxy *get_proxy(const char *object_path, const char *interface_name);

/* The number of video channels, or -1 when it cannot be read. */
int get_num_channels(void);

/* A setting of channel camera (its number in decimal, written exactly so:
 * "1", "40"), as loaded when the channel was first read in this process;
 * type is G_TYPE_INT for an integer setting and G_TYPE_STRING otherwise. A
 * new string to g_free(), or NULL, also for any other channel text (no bus
 * call then) and for a value of another type. Every channel the service
 * has can be read; each one's proxy is kept for the life of the process. */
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
