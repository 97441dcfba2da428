#pragma once

#include "engine/audio/PulseAudioDeviceType.h"
#include "engine/audio/pulse/PulseConnection.h"

namespace tvx
{
/** The type's own connection, which keeps the device lists up to date on libpulse's loop
    thread: a fetch of the server's defaults, sinks and sources once it is connected and after
    every sink, source or server event (events during a fetch lead to one more fetch after
    it), handed to the type when complete. Nothing here waits: a server that stops answering
    leaves the last lists in place. */
class PulseDeviceWatch
{
public:
    explicit PulseDeviceWatch (PulseAudioDeviceType& t);

    /** Asks the server for its info once; its answer clears the silence. */
    void probe();

    bool start (int connectTimeoutMs) { return connection.startConnecting (connectTimeoutMs); }

    PulseConnection::Status getStatus() const noexcept { return connection.getStatus(); }

    /** Waits until the first lists are in: the connect bounded by its own time-out, the lists
        by `pulse::serverAnswerMs`. False when either failed. */
    bool waitForFirstLists();

private:
    void watchLocked();
    void fetchLocked();
    void partDoneLocked();

    static void onEvent (pa_context*, pa_subscription_event_type_t event, uint32_t, void* userData);
    static void onSink (pa_context*, const pa_sink_info* info, int eol, void* userData);
    static void onSource (pa_context*, const pa_source_info* info, int eol, void* userData);
    static void onServer (pa_context*, const pa_server_info* info, void* userData);

    PulseAudioDeviceType& type;

    // The loop thread's, or under the loop's lock.
    PulseAudioDeviceType::Lists fetched;
    int partsLeft = 0, fetchesDone = 0;
    bool fetching = false, fetchAgain = false, endpointsCameOrWent = false, probing = false;

    // Last: destroyed first, its loop stopped before anything above goes.
    PulseConnection connection { "Tessavox Pro device list", pulse::text (pulse::watchThreadName) };

    JUCE_DECLARE_NON_COPYABLE (PulseDeviceWatch)
};
} // namespace tvx
