/* Writes the body of every response document (the CGI header removed) to
 * DIR/<name>.xml, for the schema check. */
#include <stdio.h>

#include <string>

#include <glib.h>

#include "capture.h"
#include "documents.h"

namespace {

bool write_document(const std::string &dir, const DocumentCase &c)
{
    const std::string document = capture_stdout(c.write);
    // A document shorter than the header also compares unequal here, so the substr() below cannot
    // start past the end.
    if (document.compare(0, cgi_header.size(), cgi_header) != 0) {
        fprintf(stderr, "%s: the document does not begin with the CGI header\n", c.name);
        return false;
    }
    const std::string body = document.substr(cgi_header.size());
    g_autofree char *path = g_build_filename(dir.c_str(), c.name, nullptr);
    g_autofree char *file = g_strconcat(path, ".xml", nullptr);
    g_autoptr(GError) error = nullptr;
    // The size is passed explicitly, so the body is written whole without relying on a terminating
    // NUL.
    if (!g_file_set_contents(file, body.data(), static_cast<gssize>(body.size()), &error)) {
        fprintf(stderr, "%s\n", error->message);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // A directory that already exists counts as success, so the program can be run again on the
    // same DIR.
    if (g_mkdir_with_parents(argv[1], 0755) != 0) {
        perror(argv[1]);
        return 1;
    }
    int status = 0;
    // A failed document does not stop the loop: the others are still written, and the exit status
    // is 1.
    for (const DocumentCase &c : document_cases) {
        if (!write_document(argv[1], c))
            status = 1;
    }
    return status;
}
