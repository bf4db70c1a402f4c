/* SetBrenvo: writes the named settings of one channel, or of every channel
 * for "quad". Only a POST writes. Every value is checked before the first
 * write; the service has no transaction, so writes made before a refused
 * one stay made. One set writes at a time: the others wait for it
 * (lock_settings()), so that no channel ends with values of two sets. */
#include "cgiparser.h"
#include "request.h"
#include "response.h"
#include "settings.h"
#include "video_service.h"

namespace {

/* The request's value of each setting, nullptr where it names none. */
using Values = const char *[BRENVO_SETTING_COUNT];

/* 0 when the request names at least one setting and every named value is
 * allowed; otherwise the error code that answers it. */
int check_values(Values values)
{
    const BrenvoSetting *settings = get_settings();
    bool named = false;
    for (int i = 0; i < BRENVO_SETTING_COUNT; i++) {
        values[i] = CGI_get_value(settings[i].parameter);
        named = named || values[i] != nullptr;
    }
    if (!named)
        return BRENVO_ERROR_ACTION;
    for (int i = 0; i < BRENVO_SETTING_COUNT; i++) {
        if (values[i] != nullptr && !settings[i].is_valid(values[i]))
            return settings[i].error_code;
    }
    return 0;
}

/* Writes one setting to channel number, or to every channel for 0: channel
 * by channel from 1 to count, stopping at the first refused write, as the
 * client's all-channel setters do, with each channel its step, so that
 * the log line of a refused write names the channel it was refused at. */
bool write_setting(const BrenvoSetting &setting, const char *value, int number, int count)
{
    char channel[16];
    if (number > 0) {
        request_step(setting.writing_step, number);
        g_snprintf(channel, sizeof channel, "%d", number);
        return setting.set(value, channel);
    }
    for (int n = 1; n <= count; n++) {
        request_step(setting.writing_every_step, n);
        g_snprintf(channel, sizeof channel, "%d", n);
        if (!setting.set(value, channel))
            return false;
    }
    return true;
}

/* Writes the named settings of channel number, or of every channel for 0,
 * in table order; stops at the first refused write. */
int write_values(int number, Values values)
{
    int count = 0;
    if (number == 0) {
        request_step("reading the channel count", 0);
        if ((count = get_num_channels()) < 0)
            return BRENVO_ERROR_INTERNAL;
    }
    const BrenvoSetting *settings = get_settings();
    for (int i = 0; i < BRENVO_SETTING_COUNT; i++) {
        if (values[i] != nullptr && !write_setting(settings[i], values[i], number, count))
            return BRENVO_ERROR_INTERNAL;
    }
    return 0;
}

int set_values(char **envp)
{
    if (g_strcmp0(g_environ_getenv(envp, "REQUEST_METHOD"), "POST") != 0)
        return BRENVO_ERROR_ACTION;
    int number = 0;
    request_step("checking the channel", 0);
    int error = read_channel(CGI_get_value("channel"), &number);
    if (error != 0)
        return error;
    Values values = {};
    error = check_values(values);
    if (error == 0)
        error = lock_settings();
    if (error != 0)
        return error;
    error = write_values(number, values);
    unlock_settings();
    return error;
}

int answer(char **envp)
{
    int error = set_values(envp);
    if (error != 0)
        return error;
    end_service_calls();
    print_general_success();
    return 0;
}

} // namespace

int main(int argc, char **argv, char **envp)
{
    return serve_service_request(argc, argv, envp, SERVICE_WRITES, answer);
}
