/* The GOP mode list: every value the setting may take. */
#include "request.h"
#include "params.h"
#include "response.h"

namespace {

int answer(char **)
{
    g_auto(GStrv) list = get_modes();
    print_gop_modes(list);
    return 0;
}

} // namespace

int main(int argc, char **argv, char **envp)
{
    return serve_request(argc, argv, envp, answer);
}
