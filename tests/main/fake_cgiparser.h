/* A scripted CGI request library for the request handler's tests: it plays
 * back the results a test gives and records each call. */
#ifndef BRENVO_FAKE_CGIPARSER_H
#define BRENVO_FAKE_CGIPARSER_H

#include <map>
#include <string>
#include <vector>

struct FakeRequest {
    int save_result = 0;
    const char *query = "schemaversion=1.3";
    std::map<std::string, std::string> values;
};

/* Sets the script for the next request and clears the call log. */
void fake_cgi_script(const FakeRequest &request);

/* The calls made since the script was set, e.g. "save get_query
 * get_value(schemaversion) xml_setup cleanup". */
std::vector<std::string> fake_cgi_calls();

#endif
