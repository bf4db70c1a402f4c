/* The start-up floor: the least a GetSchemaVersions answer can cost, a
 * program that links only GLib and prints the same header and 23 lines
 * (C++ without its runtime, linked as C, as the programs are). */
#include <stdio.h>

#include <glib/gprintf.h>

#include "floor.h"

namespace {

const char *const lines[] = {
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

} // namespace

int main()
{
    g_printf("Content-Type: text/xml; charset=utf-8\n\n");
    for (const char *line : lines)
        g_printf("%s\n", line);
    fflush(stdout);
    return 0;
}
