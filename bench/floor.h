/* What the floor programs print the same as the interface: its envelope,
 * written out here rather than taken from the product. */
#ifndef BRENVO_BENCH_FLOOR_H
#define BRENVO_BENCH_FLOOR_H

#define FLOOR_XML_DECLARATION "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
#define FLOOR_ROOT_START_TAG                                                                       \
    "<BrenvoResponse xmlns=\"http://www.tamsel.com/lumeq/http_cgi/brenvo1\" "                      \
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" SchemaVersion=\"1.3\" "               \
    "xsi:schemaLocation=\"http://www.tamsel.com/lumeq/http_cgi/brenvo1 "                           \
    "http://www.tamsel.com/lumeq/http_cgi/brenvo1/brenvo1.xsd\">"

#endif
