#include "settings.h"

#include <array>

#include "params.h"
#include "response.h"
#include "video_service.h"

namespace {

/* A row from the setting's request parameter, its name in the vocabulary
 * and the client (is_valid_NAME, set_NAME, ...) and its error code. */
#define SETTING(parameter, name, error)                                                            \
    BrenvoSetting                                                                                  \
    {                                                                                              \
        parameter, is_valid_##name, error, set_##name, get_##name,                                 \
            "writing " parameter " to channel",                                                    \
            "writing " parameter " to every channel, at channel"                                   \
    }

constexpr std::array<BrenvoSetting, BRENVO_SETTING_COUNT> settings{{
    SETTING("strength", strength, BRENVO_ERROR_STRENGTH),
    SETTING("gopmode", gop_mode, BRENVO_ERROR_GOP_MODE),
    SETTING("maxgoplength", max_gop_length, BRENVO_ERROR_MAX_GOP_LENGTH),
    SETTING("fpsmode", fps_mode, BRENVO_ERROR_FPS_MODE),
    SETTING("minfps", min_fps, BRENVO_ERROR_MIN_FPS),
    SETTING("profile", profile, BRENVO_ERROR_PROFILE),
    SETTING("profilelevel", profile_level, BRENVO_ERROR_PROFILE_LEVEL),
}};

#undef SETTING

} // namespace

const BrenvoSetting *get_settings(void)
{
    return settings.data();
}

int read_channel(const char *channel, int *number)
{
    if (channel == nullptr)
        return BRENVO_ERROR_CHANNEL;
    int n = channel_number(channel);
    if (n < 0)
        return BRENVO_ERROR_CHANNEL;
    /* The count is read once: a channel within it is never called invalid
     * because one read failed. */
    if (n > 0) {
        int count = get_num_channels();
        if (count < 0)
            return BRENVO_ERROR_INTERNAL;
        if (n > count)
            return BRENVO_ERROR_CHANNEL;
    }
    *number = n;
    return 0;
}
