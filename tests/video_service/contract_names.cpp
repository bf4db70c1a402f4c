/* Prints the contract with the video service as the client and the
 * simulated service are compiled with it, one name per line, for
 * check_contract.py to hold the policy file and the tests against. */
#include <stdio.h>

#include "video_service_contract.h"

int main()
{
    printf("service %s\n", VIDEO_SERVICE_NAME);
    printf("root_path %s\n", VIDEO_SERVICE_ROOT_PATH);
    printf("root_interface %s\n", VIDEO_SERVICE_ROOT_INTERFACE);
    printf("num_channels %s %s\n", VIDEO_SERVICE_NUM_CHANNELS, VIDEO_SERVICE_NUM_CHANNELS_TYPE);
    printf("channel_path_prefix %s\n", VIDEO_SERVICE_CHANNEL_PATH_PREFIX);
    printf("channel_interface %s\n", VIDEO_SERVICE_CHANNEL_INTERFACE);
    printf("properties_interface %s\n", VIDEO_SERVICE_PROPERTIES_INTERFACE);
#define PRINT_SETTING(name, property, type) printf("setting %s %s %s\n", #name, property, type);
    VIDEO_SERVICE_SETTINGS(PRINT_SETTING)
#undef PRINT_SETTING
    return 0;
}
