/* Placeholder until the client is written. */
#include "video_service.h"
