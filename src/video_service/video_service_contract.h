/* The contract with the video service on the D-Bus system bus, as both
 * sides use it: the client (video_service.cpp), the simulated service
 * (tools/video-service-sim) and the benchmark's floor (bench/). Names
 * only, for C and C++; the D-Bus policy of the simulated service and the
 * tests are checked against it (tests/video_service). */
#ifndef BRENVO_VIDEO_SERVICE_CONTRACT_H
#define BRENVO_VIDEO_SERVICE_CONTRACT_H

/* The service's well-known name. */
#define VIDEO_SERVICE_NAME "com.tamsel.Video1"

/* The root object, with the channel count. */
#define VIDEO_SERVICE_ROOT_PATH "/com/tamsel/Video1"
#define VIDEO_SERVICE_ROOT_INTERFACE "com.tamsel.Video1"
#define VIDEO_SERVICE_NUM_CHANNELS "NumChannels"
#define VIDEO_SERVICE_NUM_CHANNELS_TYPE "u"

/* One object per channel: the prefix, then the channel number in decimal
 * from 1 ("/com/tamsel/Video1/Channel/2"). */
#define VIDEO_SERVICE_CHANNEL_PATH_PREFIX VIDEO_SERVICE_ROOT_PATH "/Channel/"
#define VIDEO_SERVICE_CHANNEL_INTERFACE "com.tamsel.Video1.Channel"

/* Properties are read and written through the standard interface. */
#define VIDEO_SERVICE_PROPERTIES_INTERFACE "org.freedesktop.DBus.Properties"

/* The seven settings of a channel object, in the order of the status
 * block: X(name, property, D-Bus type), name being the setting's name in
 * the client's functions (set_NAME, get_NAME, ...). Type "s" is a string,
 * "i" a signed 32-bit integer. */
#define VIDEO_SERVICE_SETTINGS(X)                                                                  \
    X(strength, "BStrength", "s")                                                                  \
    X(gop_mode, "BGopMode", "s")                                                                   \
    X(max_gop_length, "BMaxGopLength", "i")                                                        \
    X(fps_mode, "BFpsMode", "s")                                                                   \
    X(min_fps, "BMinFps", "s")                                                                     \
    X(profile, "BProfile", "s")                                                                    \
    X(profile_level, "BProfileLevel", "i")

#endif
