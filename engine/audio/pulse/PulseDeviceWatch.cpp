/*
 * Keeps one set of sink and source lists current by turning server events into fetches. Once the
 * connection is ready it subscribes and starts a fetch of three parallel requests; the reply
 * callbacks fill `fetched`, and the last part to finish publishes the lists to the type and
 * signals waiting threads. Methods ending in `Locked` and the callbacks share the fetch state, so
 * they run on the loop thread or under the loop's lock. The same connection also carries the probe
 * with which `PulseServerHealth` finds out that a silent server answers again.
 */
#include "engine/audio/pulse/PulseDeviceWatch.h"

#include <utility>
#include <vector>

namespace tvx
{
namespace
{
/** Makes the descriptions of a list unique the way JUCE's own lists do: later copies get
    " (2)", " (3)" and so on. */
void makeDescriptionsUnique (std::vector<PulseEndpoint>& list)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        int copies = 1;
        // Earlier copies have already been renamed, so the prefix test has to count them too: for
        // three times "USB", the third finds "USB" and "USB (2)" before it and becomes "USB (3)".
        for (size_t j = 0; j < i; ++j)
            if (list[j].description == list[i].description
                || list[j].description.startsWith (list[i].description + " ("))
                ++copies;
        if (copies > 1)
            list[i].description << " (" << copies << ")";
    }
}
} // namespace

PulseDeviceWatch::PulseDeviceWatch (PulseAudioDeviceType& t)
    : type (t)
{
    connection.onReady = [this]
    {
        type.health->silent = false;
        watchLocked();
    };
    // Gone or never there: no devices to offer, and no answer to wait for from it (the
    // next scan connects anew).
    connection.onFailure = [this]
    {
        type.health->silent = false;
        type.publish ({}, false);
    };
}

void PulseDeviceWatch::probe()
{
    PulseConnection::Lock lock (connection.loop);
    // A probe still under way will clear the silence itself. Without a ready connection no answer
    // can come, so the flag is cleared here rather than left to block opens.
    if (probing || ! connection.isReady())
    {
        if (! connection.isReady())
            type.health->silent = false;
        return;
    }
    if (auto* op = pa_context_get_server_info (
            connection.context, [] (pa_context*, const pa_server_info*, void* userData)
            {
                auto* self = static_cast<PulseDeviceWatch*> (userData);
                self->probing = false;
                self->type.health->silent = false; },
            this))
    {
        // Set after the request, which is in order only because the loop's lock is held: the
        // callback cannot run and reset the flag before this line.
        probing = true;
        pa_operation_unref (op);
    }
    else
    {
        type.health->silent = false;
    }
}

bool PulseDeviceWatch::waitForFirstLists()
{
    if (connection.getStatus() == PulseConnection::Status::failed)
        return false; // nothing started

    PulseConnection::Lock lock (connection.loop);
    // The wait also ends when the connection drops, so the last check tells finished lists from a
    // lost connection. `fetchesDone` never goes back, so later calls on a ready connection return
    // without waiting.
    return connection.waitUntilConnected()
           && connection.waitUntil ([this]
                                    { return fetchesDone > 0 || ! connection.isReady(); },
                                    pulse::serverAnswerMs)
           && connection.isReady();
}

void PulseDeviceWatch::watchLocked()
{
    pa_context_set_subscribe_callback (connection.context, &PulseDeviceWatch::onEvent, this);
    // Not waited for: the server answers in order, so the fetch after it already sees
    // what any later event would announce.
    if (auto* op = pa_context_subscribe (connection.context,
                                         (pa_subscription_mask_t) (PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                                   | PA_SUBSCRIPTION_MASK_SERVER),
                                         nullptr, nullptr))
        pa_operation_unref (op);
    fetchLocked();
}

void PulseDeviceWatch::fetchLocked()
{
    // However many events arrive during a fetch, they leave one flag and so cause one further
    // fetch.
    if (fetching)
    {
        fetchAgain = true;
        return;
    }

    fetching = true;
    fetchAgain = false;
    fetched = {};
    // Must equal the number of requests below, and be set before the loop, since a request that
    // could not be made counts as done right there.
    partsLeft = 3;
    for (auto* op : { pa_context_get_server_info (connection.context, &PulseDeviceWatch::onServer, this),
                      pa_context_get_sink_info_list (connection.context, &PulseDeviceWatch::onSink, this),
                      pa_context_get_source_info_list (connection.context, &PulseDeviceWatch::onSource, this) })
    {
        if (op != nullptr)
            pa_operation_unref (op);
        else
            partDoneLocked(); // a connection that fails: its failure empties the lists
    }
}

void PulseDeviceWatch::partDoneLocked()
{
    if (--partsLeft > 0)
        return;

    // Cleared before the `fetchLocked` call at the end, which would otherwise only set
    // `fetchAgain` and fetch nothing.
    fetching = false;
    makeDescriptionsUnique (fetched.sinks);
    makeDescriptionsUnique (fetched.sources);
    // Without a ready connection the parts may be incomplete, so they are not published;
    // `endpointsCameOrWent` then stays set for the next publish.
    if (connection.isReady())
        type.publish (std::move (fetched), std::exchange (endpointsCameOrWent, false));
    ++fetchesDone;
    connection.signal();
    if (fetchAgain)
        fetchLocked();
}

void PulseDeviceWatch::onEvent (pa_context*, pa_subscription_event_type_t event, uint32_t, void* userData)
{
    auto* self = static_cast<PulseDeviceWatch*> (userData);
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;

    // Change events of a sink or source match neither branch and start no fetch.
    if ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        && (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE))
    {
        self->type.endpointEvents.fetch_add (1);
        self->endpointsCameOrWent = true;
        self->fetchLocked();
    }
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
    {
        self->fetchLocked(); // the default sink or source may have changed
    }
}

void PulseDeviceWatch::onSink (pa_context*, const pa_sink_info* info, int eol, void* userData)
{
    auto* self = static_cast<PulseDeviceWatch*> (userData);
    // libpulse calls this once per sink, then a last time with `eol` positive at the end or
    // negative on an error. Both must count the part as done, or the fetch would never finish.
    if (eol != 0)
        self->partDoneLocked();
    else if (info != nullptr)
        self->fetched.sinks.push_back ({ juce::String::fromUTF8 (info->description), juce::String::fromUTF8 (info->name),
                                         (int) info->sample_spec.channels, (int) info->sample_spec.rate });
}

void PulseDeviceWatch::onSource (pa_context*, const pa_source_info* info, int eol, void* userData)
{
    auto* self = static_cast<PulseDeviceWatch*> (userData);
    // Monitors of sinks are not microphones; remapped sources (such as a virtual cable's
    // recording side) are.
    if (eol != 0)
        self->partDoneLocked();
    else if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX)
        self->fetched.sources.push_back ({ juce::String::fromUTF8 (info->description), juce::String::fromUTF8 (info->name),
                                           (int) info->sample_spec.channels, (int) info->sample_spec.rate });
}

void PulseDeviceWatch::onServer (pa_context*, const pa_server_info* info, void* userData)
{
    auto* self = static_cast<PulseDeviceWatch*> (userData);
    // A failed request arrives as null: the default names stay empty, but the part still counts.
    if (info != nullptr)
    {
        self->fetched.defaultSinkName = juce::String::fromUTF8 (info->default_sink_name != nullptr ? info->default_sink_name : "");
        self->fetched.defaultSourceName = juce::String::fromUTF8 (info->default_source_name != nullptr ? info->default_source_name : "");
    }
    self->partDoneLocked();
}

void PulseServerHealth::reportSilence()
{
    // Held across `probe`, which takes the loop's lock. The loop thread must therefore never take
    // this one, or the two could deadlock.
    const std::lock_guard<std::mutex> l (lock);
    if (watch == nullptr)
        return; // nothing could tell when it answers again
    // Set before the probe, which may clear it at once when there is no connection; the other way
    // round it would stay set with no answer on its way.
    silent = true;
    watch->probe();
}
} // namespace tvx
