/* The start-up floor: the least a GetSchemaVersions answer can cost, a C
 * program that links only GLib and prints the same header and 23 lines. */
#include <stdio.h>

#include <glib/gprintf.h>

static const char *const lines[] = {
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
    "<BrenvoResponse xmlns=\"http://www.tamsel.com/lumeq/http_cgi/brenvo1\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" SchemaVersion=\"1.3\" "
    "xsi:schemaLocation=\"http://www.tamsel.com/lumeq/http_cgi/brenvo1 "
    "http://www.tamsel.com/lumeq/http_cgi/brenvo1/brenvo1.xsd\">",
    "<Success>",
    "<GetSchemaVersionsSuccess>",
    "<SchemaVersion>",
    "<VersionNumber>1.3</VersionNumber>",
    "<Deprecated>false</Deprecated>",
    "</SchemaVersion>",
    "<SchemaVersion>",
    "<VersionNumber>1.2</VersionNumber>",
    "<Deprecated>false</Deprecated>",
    "</SchemaVersion>",
    "<SchemaVersion>",
    "<VersionNumber>1.1</VersionNumber>",
    "<Deprecated>false</Deprecated>",
    "</SchemaVersion>",
    "<SchemaVersion>",
    "<VersionNumber>1.0</VersionNumber>",
    "<Deprecated>false</Deprecated>",
    "</SchemaVersion>",
    "</GetSchemaVersionsSuccess>",
    "</Success>",
    "</BrenvoResponse>",
};

int main(void)
{
    g_printf("Content-Type: text/xml; charset=utf-8\n\n");
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; i++)
        g_printf("%s\n", lines[i]);
    fflush(stdout);
    return 0;
}
