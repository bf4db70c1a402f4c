#include "settings.h"

#include <array>

#include "params.h"
#include "response.h"
#include "video_service.h"

namespace {

constexpr std::array<BrenvoSetting, BRENVO_SETTING_COUNT> settings{{
    {"strength", is_valid_strength, BRENVO_ERROR_STRENGTH, set_strength, set_strength_all_channels,
     get_strength},
    {"gopmode", is_valid_gop_mode, BRENVO_ERROR_GOP_MODE, set_gop_mode, set_gop_mode_all_channels,
     get_gop_mode},
    {"maxgoplength", is_valid_max_gop_length, BRENVO_ERROR_MAX_GOP_LENGTH, set_max_gop_length,
     set_max_gop_length_all_channels, get_max_gop_length},
    {"fpsmode", is_valid_fps_mode, BRENVO_ERROR_FPS_MODE, set_fps_mode, set_fps_mode_all_channels,
     get_fps_mode},
    {"minfps", is_valid_min_fps, BRENVO_ERROR_MIN_FPS, set_min_fps, set_min_fps_all_channels,
     get_min_fps},
    {"profile", is_valid_profile, BRENVO_ERROR_PROFILE, set_profile, set_profile_all_channels,
     get_profile},
    {"profilelevel", is_valid_profile_level, BRENVO_ERROR_PROFILE_LEVEL, set_profile_level,
     set_profile_level_all_channels, get_profile_level},
}};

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
