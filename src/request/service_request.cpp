/* The life of a request of a program that talks to the video service: the
 * shared steps with the request deadline and, for a program that writes,
 * the cross-site check. An object of its own, so that the programs that do
 * not talk to the service link neither (nor bind their imports). */
#include "request.h"

#include "cross_site.h"
#include "log_line.h"
#include "request_hooks.h"
#include "response.h"
#include "service_deadline.h"
#include "settings_lock.h"
#include "video_service.h"

namespace {

ServiceUse program_use = SERVICE_READS;
RequestAnswer program_answer = nullptr;
/* When the client's calls must have their answers (0: no bound). */
gint64 calls_end = 0;
/* The settings lock the web server names, and why it was not taken when
 * that ended the request. */
const char *lock_path = nullptr;
const char *lock_failure = nullptr;

int check_use(char **envp)
{
    return program_use == SERVICE_WRITES ? refuse_cross_site(envp) : 0;
}

/* Error 10 names the step that failed and why; error 30 of a cross-site
 * request has logged its own line. */
void settle(int error)
{
    end_service_calls();
    release_settings_lock();
    if (error != BRENVO_ERROR_INTERNAL)
        return;
    if (lock_failure != nullptr) {
        log_service_failure(lock_failure);
        return;
    }
    /* An answer may end in error 10 after a call that did not fail (a
     * count that is no count): the service's answer is the cause. */
    VideoServiceFailure failure = video_service_last_failure();
    log_service_failure(
        video_service_failure_text(failure == VIDEO_SERVICE_OK ? VIDEO_SERVICE_FAILED : failure));
}

/* The client's calls end a tenth of the deadline, at most half a second,
 * before the alarm: time to answer error 10 and log why. */
void bound_service_calls(void)
{
    gint64 end = deadline_end();
    if (end == 0)
        return;
    gint64 span = end - g_get_monotonic_time();
    calls_end = end - MIN(span / 10, G_USEC_PER_SEC / 2);
    video_service_set_deadline(calls_end);
}

/* Before the deadline is armed: its answer, and the bound of the client's
 * calls, both from the one reading of its seconds. */
DeadlineAnswer prepare_deadline(unsigned seconds)
{
    DeadlineAnswer answer = prepare_deadline_answer(seconds);
    /* Without it the deadline still bounds the reading of the request. */
    if (answer == nullptr)
        log_request_line("the request deadline's answer could not be prepared", nullptr);
    bound_service_calls();
    return answer;
}

int answer_in_time(char **envp)
{
    request_step("answering", 0);
    return program_answer(envp);
}

} // namespace

int lock_settings(void)
{
    request_step("waiting to write", 0);
    lock_failure = take_settings_lock(lock_path, calls_end);
    return lock_failure == nullptr ? 0 : BRENVO_ERROR_INTERNAL;
}

void unlock_settings(void)
{
    release_settings_lock();
}

int serve_service_request(int argc, char **argv, char **envp, ServiceUse use, RequestAnswer answer)
{
    program_use = use;
    program_answer = answer;
    if (use == SERVICE_WRITES)
        lock_path = request_environment_value(envp, BRENVO_SETTINGS_LOCK_VARIABLE);
    static const RequestHooks hooks = {check_use, settle, prepare_deadline};
    int status = serve_request_with(argc, argv, envp, answer_in_time, &hooks);
    end_service_calls();
    return status;
}
