/* The profile list: every profile with its highest level. */
#include "request.h"
#include "params.h"
#include "response.h"

namespace {

int answer(char **)
{
    print_profiles(get_profiles());
    return 0;
}

} // namespace

int main(int argc, char **argv, char **envp)
{
    return serve_request(argc, argv, envp, answer);
}
