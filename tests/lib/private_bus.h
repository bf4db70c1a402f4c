/* A private dbus-daemon for one test process, standing in for the system
 * bus, and the simulated video service on it.
 *
 * GIO's bus connection is a process-wide singleton, so one PrivateBus per
 * test process (gtest_discover_tests runs each TEST in a process of its own),
 * made before the first bus call:
 *
 *     PrivateBus bus;                        // daemon up, system bus = it
 *     ASSERT_TRUE(bus.ok());
 *     ASSERT_TRUE(bus.start_service({"--channels", "4"}));
 *     ... calls of the code under test ...
 *     EXPECT_EQ(bus.calls(), (std::vector<std::string>{"GetAll ..."}));
 *
 * Without start_service() the bus has no video service on it. */
#ifndef BRENVO_TEST_PRIVATE_BUS_H
#define BRENVO_TEST_PRIVATE_BUS_H

#include <string>
#include <vector>

#include <glib.h>

class PrivateBus {
  public:
    /* Starts dbus-daemon and sets DBUS_SYSTEM_BUS_ADDRESS (and
     * DBUS_SESSION_BUS_ADDRESS) to its address. */
    PrivateBus();
    /* Stops the service and the daemon and removes the record file. */
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    /* True when the daemon started. */
    bool ok() const { return bus_pid_ != 0; }
    const std::string &address() const { return address_; }

    /* Starts video-service-sim with these options (it gets --address and
     * --record from here) and waits until it owns its name. False when it
     * exits, or is not ready in time. One service at a time. */
    bool start_service(const std::vector<std::string> &options = {});
    /* Stops the service (SIGTERM), if one runs; its record is kept. */
    void stop_service();
    /* Waits up to timeout_ms for the service to end by itself: its exit
     * status, or -1 when it was still running (it is stopped then). */
    int wait_service(int timeout_ms);
    /* Ends the daemon, as when the system bus goes away. May be called from
     * another thread while the test thread is inside a bus call. */
    void stop_bus();

    /* The calls the service recorded, one per line, oldest first, across
     * every service started on this bus: "Set PATH INTERFACE PROPERTY TYPE
     * VALUE" (VALUE in GVariant text form: int32 120, string '30') and
     * "GetAll PATH INTERFACE". */
    std::vector<std::string> calls() const;

    /* How many connections the daemon has accepted so far, counted by the
     * unique names it gives them (":1.N"), this probe's own connection
     * included; -1 when it cannot connect. The connections a call makes
     * are the difference of two probes around it, less one. */
    int connections() const;

  private:
    GPid bus_pid_ = 0;
    GPid service_pid_ = 0;
    int bus_out_ = -1;
    int service_out_ = -1;
    std::string address_;
    std::string dir_;
    std::string record_;
};

#endif
