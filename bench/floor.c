/* The start-up floor: the least a GetSchemaVersions answer can cost, a C
 * program that links only GLib and prints the same header and 23 lines. */
#include <stdio.h>

#include <glib/gprintf.h>

#include "floor.h"

static const char *const lines[] = {
    FLOOR_XML_DECLARATION,
    FLOOR_ROOT_START_TAG,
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
