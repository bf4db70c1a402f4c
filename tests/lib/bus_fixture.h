/* A GoogleTest fixture with a private bus of its own: one per test process
 * (gtest_discover_tests runs each TEST in a process of its own), the daemon
 * up before the test's first bus call. At the end of the test the system
 * bus connection is kept from ending the process when the bus goes away. */
#ifndef BRENVO_TEST_BUS_FIXTURE_H
#define BRENVO_TEST_BUS_FIXTURE_H

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "private_bus.h"

class BusFixture : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(bus.ok()); }

    void TearDown() override
    {
        g_autoptr(GDBusConnection) connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        if (connection != nullptr)
            g_dbus_connection_set_exit_on_close(connection, FALSE);
    }

    PrivateBus bus;
};

#endif
