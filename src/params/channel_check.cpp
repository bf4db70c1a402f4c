/* The channel check, the one check of the vocabulary that asks the video
 * service (for the channel count): an object of its own, so that a program
 * that needs only the value lists links no client. */
#include "params.h"
#include "video_service.h"

/* "quad", or a channel number from 1 to the video service's channel count;
 * text after the number is ignored ("2x" is channel 2). */
gboolean is_valid_channel(const char *channel)
{
    g_return_val_if_fail(channel != nullptr, FALSE);
    int number = channel_number(channel);
    if (number <= 0)
        return number == 0;
    return number <= get_num_channels();
}
