/* The cross-site check of the settings request: which environments a
 * browser's headers mark as coming from another origin. */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cross_site.h"

namespace {

// Runs cross_site_variable() over a table of request environments and compares the variable name
// it returns with the one the case expects. A case lists its environment as NAME=value strings,
// and the test builds from them the NULL-terminated array that a CGI program receives as envp. One
// test walks the whole table, so a new rule needs only a new row.
struct OriginCase {
    const char *name;
    std::vector<std::string> environment;
    // Otherwise the name of the variable that decided, so a case that sets both headers also pins
    // down which of the two was followed.
    const char *marked_by; /* nullptr: served */
};

const char *const origin = "HTTP_ORIGIN";
const char *const site = "HTTP_SEC_FETCH_SITE";

const std::vector<OriginCase> cases = {
    {"no header", {"HTTP_HOST=dev:8080"}, nullptr},
    {"empty headers count as absent",
     {"HTTP_HOST=dev", "HTTP_ORIGIN=", "HTTP_SEC_FETCH_SITE="},
     nullptr},
    {"same origin", {"HTTP_HOST=dev:8080", "HTTP_ORIGIN=http://dev:8080"}, nullptr},
    {"host case differs", {"HTTP_HOST=Dev:8080", "HTTP_ORIGIN=http://dev:8080"}, nullptr},
    {"default port written on one side", {"HTTP_HOST=dev", "HTTP_ORIGIN=http://dev:80"}, nullptr},
    {"https default port", {"HTTPS=on", "HTTP_HOST=dev:443", "HTTP_ORIGIN=https://dev"}, nullptr},
    {"scheme from REQUEST_SCHEME",
     {"REQUEST_SCHEME=https", "HTTP_HOST=dev", "HTTP_ORIGIN=https://dev"},
     nullptr},
    {"Host without its port takes SERVER_PORT",
     {"HTTP_HOST=dev", "SERVER_PORT=8080", "HTTP_ORIGIN=http://dev:8080"},
     nullptr},
    {"no Host: SERVER_NAME and SERVER_PORT",
     {"SERVER_NAME=dev", "SERVER_PORT=8080", "HTTP_ORIGIN=http://dev:8080"},
     nullptr},
    {"IPv6 host", {"HTTP_HOST=[::1]:8080", "HTTP_ORIGIN=http://[::1]:8080"}, nullptr},
    {"foreign host", {"HTTP_HOST=dev:8080", "HTTP_ORIGIN=http://evil.example"}, origin},
    {"host is a prefix", {"HTTP_HOST=dev:8080", "HTTP_ORIGIN=http://de:8080"}, origin},
    {"host is longer", {"HTTP_HOST=dev:8080", "HTTP_ORIGIN=http://dev.evil:8080"}, origin},
    {"other port", {"HTTP_HOST=dev:8080", "HTTP_ORIGIN=http://dev:8081"}, origin},
    {"other port than the default", {"HTTP_HOST=dev", "HTTP_ORIGIN=http://dev:8080"}, origin},
    {"other scheme", {"HTTP_HOST=dev", "HTTP_ORIGIN=https://dev"}, origin},
    {"http page to an https device",
     {"HTTPS=on", "HTTP_HOST=dev", "HTTP_ORIGIN=http://dev"},
     origin},
    {"null", {"HTTP_HOST=dev", "HTTP_ORIGIN=null"}, origin},
    {"a path after the origin", {"HTTP_HOST=dev", "HTTP_ORIGIN=http://dev/x"}, origin},
    {"port not a number", {"HTTP_HOST=dev", "HTTP_ORIGIN=http://dev:8o"}, origin},
    {"no host to compare with", {"HTTP_ORIGIN=http://dev"}, origin},
    {"cross-site", {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=cross-site"}, site},
    {"same-site is another origin", {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=same-site"}, site},
    {"Sec-Fetch-Site decides over Origin",
     {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=same-origin", "HTTP_ORIGIN=http://evil.example"},
     nullptr},
    {"Sec-Fetch-Site refuses a same Origin",
     {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=cross-site", "HTTP_ORIGIN=http://dev"},
     site},
    {"typed by the user", {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=none"}, nullptr},
    {"value compared whole", {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=same-origin "}, site},
};

TEST(CrossSite, Table)
{
    for (const OriginCase &c : cases) {
        // All rows share one test, so a failure message needs the row's name to be traceable.
        SCOPED_TRACE(c.name);
        std::vector<char *> envp;
        // The pointers borrow the table's own strings, which outlive the call; the cast only fits
        // envp's type.
        for (const std::string &entry : c.environment)
            envp.push_back(const_cast<char *>(entry.c_str()));
        envp.push_back(nullptr);
        const char *marked = cross_site_variable(envp.data());
        // EXPECT_STREQ takes null pointers: two are equal, and a null differs from every string. A
        // served case therefore needs no branch.
        EXPECT_STREQ(marked, c.marked_by);
    }
}

} // namespace
