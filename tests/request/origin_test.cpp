/* The cross-site check of the settings request: which environments a
 * browser's headers mark as coming from another origin. */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cross_site.h"

namespace {

// One request and its expected answer. The environment is the whole input handed to the check, so
// a row must spell out each header, scheme or port that its answer rests on.
struct OriginCase {
    const char *name;
    // Entries in the NAME=value form of a process environment. A list, not a map, because order
    // and repetition are part of the input: some rows hold HTTP_HOST twice, before and after
    // HTTP_ORIGIN.
    std::vector<std::string> environment;
    // The name of the variable that marks the request. One row expects SERVER_NAME, which takes
    // the place of a missing Host.
    const char *marked_by; /* nullptr: served */
};

// Expected when scheme, host and port of a non-empty Origin do not all equal the request's own, or
// when the value is not a single origin. With HTTP_HOST=dev:8080, an Origin of host dev and port
// 8081 differs in the port alone and is marked.
const char *const origin = "HTTP_ORIGIN";
// Expected for a non-empty value other than exactly same-origin or none: a trailing space is
// enough to be marked, and a matching Origin does not undo the mark.
const char *const site = "HTTP_SEC_FETCH_SITE";
// Expected when HTTP_HOST entries disagree, or when BRENVO_HOSTS names at least one host and the
// request's Host is unlisted or unreadable, or no host is given at all. Without such a list, an
// Origin that has no host to be compared with is reported as HTTP_ORIGIN instead.
const char *const host = "HTTP_HOST";

// Several rows pin how a missing port is filled in. HTTP_HOST=dev alone over http means port 80,
// so an Origin with port 80 written out matches; with SERVER_PORT=8080 the same Host means 8080. A
// port written in the Host wins over SERVER_PORT: for dev:8080 and SERVER_PORT=80, an Origin
// without a port means 80 and does not match 8080.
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
    /* A port forwarded to the server's own (Host: dev:8080 reaching port
     * 80): the port written in HTTP_HOST is the origin's, not SERVER_PORT. */
    {"forwarded port: the page's origin",
     {"HTTP_HOST=dev:8080", "SERVER_PORT=80", "HTTP_ORIGIN=http://dev:8080"},
     nullptr},
    {"forwarded port: the server's own port is another origin",
     {"HTTP_HOST=dev:8080", "SERVER_PORT=80", "HTTP_ORIGIN=http://dev"},
     origin},
    {"forwarded https port",
     {"HTTPS=on", "HTTP_HOST=dev:8443", "SERVER_PORT=443", "HTTP_ORIGIN=https://dev:8443"},
     nullptr},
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
    /* A client other than a browser writes Sec-Fetch-Site as it likes: it
     * never lets a foreign Origin pass. */
    {"foreign Origin whatever Sec-Fetch-Site says",
     {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=same-origin", "HTTP_ORIGIN=http://evil.example"},
     origin},
    {"foreign Origin typed by the user",
     {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=none", "HTTP_ORIGIN=http://evil.example"},
     origin},
    {"Origin null whatever Sec-Fetch-Site says",
     {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=same-origin", "HTTP_ORIGIN=null"},
     origin},
    {"same-origin both",
     {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=same-origin", "HTTP_ORIGIN=http://dev"},
     nullptr},
    /* Two Origin headers as a server joins them: not one origin. */
    {"two origins joined",
     {"HTTP_HOST=dev", "HTTP_ORIGIN=http://dev, http://evil.example"},
     origin},
    {"Sec-Fetch-Site refuses a same Origin",
     {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=cross-site", "HTTP_ORIGIN=http://dev"},
     site},
    {"typed by the user", {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=none"}, nullptr},
    {"value compared whole", {"HTTP_HOST=dev", "HTTP_SEC_FETCH_SITE=same-origin "}, site},
    /* The device's own host names: a page of a name that an attacker's DNS
     * points at the device has Host and Origin both of that name. */
    {"listed host",
     {"BRENVO_HOSTS=dev cam", "HTTP_HOST=dev:8080", "HTTP_ORIGIN=http://dev:8080"},
     nullptr},
    {"second listed host, commas", {"BRENVO_HOSTS=cam,dev", "HTTP_HOST=dev"}, nullptr},
    {"listed host, case differs", {"BRENVO_HOSTS=Dev", "HTTP_HOST=dEV"}, nullptr},
    {"listed address, tab and spaces",
     {"BRENVO_HOSTS= \t192.168.1.20 ,[::1] ", "HTTP_HOST=[::1]:80"},
     nullptr},
    {"DNS rebinding: Host and Origin the attacker's",
     {"BRENVO_HOSTS=dev", "HTTP_HOST=evil.example", "HTTP_ORIGIN=http://evil.example"},
     host},
    {"unlisted host, no header", {"BRENVO_HOSTS=dev", "HTTP_HOST=evil.example"}, host},
    {"unlisted host whatever Sec-Fetch-Site says",
     {"BRENVO_HOSTS=dev", "HTTP_HOST=evil.example", "HTTP_SEC_FETCH_SITE=same-origin"},
     host},
    {"listed host is a prefix", {"BRENVO_HOSTS=dev", "HTTP_HOST=de"}, host},
    {"host longer than the listed", {"BRENVO_HOSTS=dev", "HTTP_HOST=dev.evil"}, host},
    {"listed name with a port never matches",
     {"BRENVO_HOSTS=dev:8080", "HTTP_HOST=dev:8080"},
     host},
    {"unreadable Host", {"BRENVO_HOSTS=dev", "HTTP_HOST=dev:x"}, host},
    {"no Host: SERVER_NAME listed", {"BRENVO_HOSTS=dev", "SERVER_NAME=dev"}, nullptr},
    {"no Host: SERVER_NAME unlisted", {"BRENVO_HOSTS=dev", "SERVER_NAME=other"}, "SERVER_NAME"},
    {"no host at all", {"BRENVO_HOSTS=dev"}, host},
    {"listed host, foreign Origin",
     {"BRENVO_HOSTS=dev", "HTTP_HOST=dev", "HTTP_ORIGIN=http://evil.example"},
     origin},
    {"empty list: any host", {"BRENVO_HOSTS=", "HTTP_HOST=evil.example"}, nullptr},
    {"list without a name: any host", {"BRENVO_HOSTS= , ", "HTTP_HOST=evil.example"}, nullptr},
    /* Two HTTP_HOST entries (nginx: the stock parameter and one of the
     * configuration's own): refused when they differ, whichever is the
     * page's origin. */
    {"two Host values, the Origin's first",
     {"HTTP_HOST=dev:8080", "HTTP_HOST=dev", "HTTP_ORIGIN=http://dev:8080"},
     host},
    {"two Host values, the Origin's second",
     {"HTTP_HOST=dev", "HTTP_ORIGIN=http://dev:8080", "HTTP_HOST=dev:8080"},
     host},
    {"two Host values, no Origin", {"HTTP_HOST=dev", "HTTP_HOST=evil.example"}, host},
    {"the third Host differs", {"HTTP_HOST=dev", "HTTP_HOST=dev", "HTTP_HOST=evil"}, host},
    {"two Host values, listed host first",
     {"BRENVO_HOSTS=dev", "HTTP_HOST=dev", "HTTP_HOST=evil.example"},
     host},
    {"the same Host twice",
     {"HTTP_HOST=dev:8080", "HTTP_ORIGIN=http://dev:8080", "HTTP_HOST=dev:8080"},
     nullptr},
    {"the same Host twice, case differs", {"HTTP_HOST=dev", "HTTP_HOST=DEV"}, nullptr},
    {"a variable named like it", {"HTTP_HOSTS=evil", "HTTP_HOST=dev", "HTTP_HOST_X=evil"}, nullptr},
};

// The rows share one test, and its expectation does not abort: a wrong row is reported under its
// name and the rows after it are still checked.
TEST(CrossSite, Table)
{
    for (const OriginCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so that no entry of the row before is left over.
        std::vector<char *> envp;
        // The reference matters: envp keeps pointers into these strings, and a copy made per
        // iteration would be destroyed before the call. The table is const, so the callee must not
        // write through the pointers although the cast would let it.
        for (const std::string &entry : c.environment)
            envp.push_back(const_cast<char *>(entry.c_str()));
        // The array is passed without a length, so this null pointer is what ends it.
        envp.push_back(nullptr);
        // data() is taken only after the last push_back, which may move the array.
        const char *marked = cross_site_variable(envp.data());
        // Compares the text, not the addresses, and takes two null pointers as equal, so rows that
        // are served need no branch of their own.
        EXPECT_STREQ(marked, c.marked_by);
    }
}

} // namespace
