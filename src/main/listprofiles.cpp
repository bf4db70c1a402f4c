/* The profile list: every profile with its highest level. */
#include "request.h"
#include "params.h"
#include "response.h"

namespace {

void answer(char **)
{
    print_profiles(get_profiles());
}

} // namespace

int main(int argc, char **argv, char **envp)
{
    return serve_request(argc, argv, envp, answer);
}
