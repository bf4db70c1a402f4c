/*
 * Defines the CGI library's functions for the tests: each logs its name in one shared list and
 * takes any answer it gives from one shared script, so fake_cgi_script() has to run before the
 * handler does.
 */
#include "fake_cgiparser.h"

#include <stdio.h>

#include "cgiparser.h"

namespace {

FakeRequest script;
std::vector<std::string> calls;

} // namespace

void fake_cgi_script(const FakeRequest &request)
{
    script = request;
    calls.clear();
}

std::vector<std::string> fake_cgi_calls()
{
    return calls;
}

extern "C" {

int CGI_save_env(int, char **, char **)
{
    calls.push_back("save");
    return script.save_result;
}

const char *CGI_get_query(void)
{
    calls.push_back("get_query");
    return script.query;
}

const char *CGI_get_value(const char *name)
{
    calls.push_back(std::string("get_value(") + name + ")");
    auto found = script.values.find(name);
    // Null means the parameter is absent, while an empty value comes back as "".
    return found == script.values.end() ? nullptr : found->second.c_str();
}

void CGI_xml_setup(void)
{
    calls.push_back("xml_setup");
    fputs("Content-Type: text/xml; charset=utf-8\n\n", stdout);
}

void CGI_cleanup(void)
{
    calls.push_back("cleanup");
}
}
