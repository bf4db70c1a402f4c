/* GetSchemaVersions: answers with the list of response schema versions,
 * whatever version the request names, or with error 40 when it names one
 * this interface does not speak. */
#include "request.h"

#include "response.h"

namespace {

int answer(char **)
{
    print_schema_versions();
    return 0;
}

} // namespace

int main(int argc, char **argv, char **envp)
{
    return serve_request(argc, argv, envp, answer);
}
