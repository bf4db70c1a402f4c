/* Every response document of the interface, each written by the writers for
 * one representative input. The document test compares them with the files
 * under expected/, and the schema check validates them. */
#ifndef BRENVO_TEST_DOCUMENTS_H
#define BRENVO_TEST_DOCUMENTS_H

#include <string>
#include <vector>

/* The header that the CGI request library writes before every document. */
extern const std::string cgi_header;

struct DocumentCase {
    const char *name; /* expected/<name>.xml */
    void (*write)(void);
};

extern const std::vector<DocumentCase> document_cases;

#endif
