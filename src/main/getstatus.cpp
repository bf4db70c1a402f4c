/* GetStatus: the Brenvo settings of one channel, or of every channel for
 * "quad" or no channel at all. Every value is read before anything is
 * written, so the answer is a whole status document or an error. */
#include "cgiparser.h"
#include "request.h"
#include "response.h"
#include "settings.h"
#include "video_service.h"

namespace {

/* Per channel: its number, then one value per setting. */
constexpr guint fields_per_channel = 1 + BRENVO_SETTING_COUNT;

/* Appends channel's number and settings to values; FALSE when a value
 * cannot be read. */
bool read_status(int channel, GPtrArray *values)
{
    request_step("reading channel", channel);
    char *channel_text = g_strdup_printf("%d", channel);
    g_ptr_array_add(values, channel_text);
    const BrenvoSetting *settings = get_settings();
    for (int i = 0; i < BRENVO_SETTING_COUNT; i++) {
        char *value = settings[i].get(channel_text);
        if (value == nullptr)
            return false;
        g_ptr_array_add(values, value);
    }
    return true;
}

void print_statuses(GPtrArray *values)
{
    char **v = reinterpret_cast<char **>(values->pdata);
    print_status_header();
    for (guint i = 0; i < values->len; i += fields_per_channel)
        print_status(v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5], v[i + 6], v[i + 7]);
    print_status_footer();
}

int read_statuses(GPtrArray *values)
{
    /* No channel is every channel, as "quad" is. */
    const char *channel = CGI_get_value("channel");
    int number = 0;
    request_step("checking the channel", 0);
    int error = channel != nullptr ? read_channel(channel, &number) : 0;
    if (error != 0)
        return error;
    int first = number;
    int last = number;
    if (number == 0) {
        first = 1;
        request_step("reading the channel count", 0);
        last = get_num_channels();
        if (last < 0)
            return BRENVO_ERROR_INTERNAL;
    }
    for (int n = first; n <= last; n++) {
        if (!read_status(n, values))
            return BRENVO_ERROR_INTERNAL;
    }
    return 0;
}

int answer(char **)
{
    g_autoptr(GPtrArray) values = g_ptr_array_new_with_free_func(g_free);
    int error = read_statuses(values);
    if (error != 0)
        return error;
    end_service_calls();
    print_statuses(values);
    return 0;
}

} // namespace

int main(int argc, char **argv, char **envp)
{
    return serve_service_request(argc, argv, envp, SERVICE_READS, answer);
}
