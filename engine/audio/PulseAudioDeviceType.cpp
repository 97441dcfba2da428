/*
 * Presents the sound server's sinks and sources to JUCE as a device type, keeping two copies of
 * the lists. The watch's loop thread hands fresh lists to publish(), which stores them in `latest`
 * under `latestLock` and triggers an async update. On the message thread that update rescans,
 * copying `latest` into the members the getters and createDevice() read without a lock, and then
 * tells the listeners. `health` is shared with the created devices, and its `watch` pointer
 * changes only under its own lock.
 */
#include "engine/audio/PulseAudioDeviceType.h"

#include "engine/audio/pulse/PulseAudioIODevice.h"
#include "engine/audio/pulse/PulseDeviceWatch.h"

namespace tvx
{
std::unique_ptr<PulseAudioDeviceType> PulseAudioDeviceType::create (int timeoutMs)
{
    std::unique_ptr<PulseAudioDeviceType> type (new PulseAudioDeviceType());
    type->startWatching (timeoutMs);
    if (! type->watch->waitForFirstLists())
        return nullptr;
    return type;
}

PulseAudioDeviceType::PulseAudioDeviceType()
    : juce::AudioIODeviceType (name)
    , health (std::make_shared<PulseServerHealth>())
    , deviceThreadName (pulse::text (pulse::deviceThreadName))
{
}

void PulseAudioDeviceType::setDeviceThreadName (const juce::String& threadName)
{
    deviceThreadName = pulse::threadNameWithin (threadName);
}

// Clears the shared pointer first, since devices holding `health` may live on after the watch is
// destroyed.
PulseAudioDeviceType::~PulseAudioDeviceType()
{
    {
        const std::lock_guard<std::mutex> l (health->lock);
        health->watch = nullptr;
    }
    watch.reset(); // its loop stops: nothing is published after this
    // Comes after the watch's end, because until then publish() could trigger another update.
    cancelPendingUpdate();
}

void PulseAudioDeviceType::startWatching (int connectTimeoutMs)
{
    // Held across the whole exchange, so nobody taking this lock sees the pointer to the destroyed
    // watch.
    const std::lock_guard<std::mutex> l (health->lock);
    watch.reset();
    health->watch = nullptr;
    health->silent = false;
    watch = std::make_unique<PulseDeviceWatch> (*this);
    health->watch = watch.get();
    watch->start (connectTimeoutMs);
}

void PulseAudioDeviceType::publish (Lists lists, bool endpointsCameOrWent)
{
    bool changed;
    {
        const std::lock_guard<std::mutex> lock (latestLock);
        changed = ! (lists == latest);
        latest = std::move (lists);
    }
    // An endpoint unplugged and replugged between two fetches leaves equal lists, yet the
    // listeners must still hear of it.
    if (changed || endpointsCameOrWent)
        triggerAsyncUpdate();
}

void PulseAudioDeviceType::scanForDevices()
{
    scanned = true;

    // A server that went away (or restarted) is looked for again, in the background: the
    // watch's loop thread connects, fetches the lists and has the listeners told.
    if (watch == nullptr || watch->getStatus() == PulseConnection::Status::failed)
        startWatching (pulse::serverAnswerMs);

    // After a restart this still copies the previous lists; the new ones arrive through publish()
    // and a further scan.
    const std::lock_guard<std::mutex> lock (latestLock);
    sources = latest.sources;
    sinks = latest.sinks;
    defaultSourceName = latest.defaultSourceName;
    defaultSinkName = latest.defaultSinkName;
}

juce::StringArray PulseAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;
    for (const auto& e : wantInputNames ? sources : sinks)
        names.add (e.description);
    return names;
}

int PulseAudioDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    const auto& list = forInput ? sources : sinks;
    const auto& wanted = forInput ? defaultSourceName : defaultSinkName;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].pulseName == wanted)
            return (int) i;
    // Also the result for an empty list, so 0 doesn't prove that a device exists.
    return 0;
}

int PulseAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // Matches by description; a device whose endpoint has left the scanned list gives -1 too.
    if (const auto description = getPulseDeviceDescription (device, asInput))
        return getDeviceNames (asInput).indexOf (*description);
    return -1;
}

juce::AudioIODevice* PulseAudioDeviceType::createDevice (const juce::String& outputDeviceName,
                                                         const juce::String& inputDeviceName)
{
    jassert (scanned); // scanForDevices() first, as for every device type

    auto find = [] (const std::vector<PulseEndpoint>& list, const juce::String& wanted) -> const PulseEndpoint*
    {
        for (const auto& e : list)
            if (e.description == wanted)
                return &e;
        return nullptr;
    };

    const auto* out = outputDeviceName.isNotEmpty() ? find (sinks, outputDeviceName) : nullptr;
    const auto* in = inputDeviceName.isNotEmpty() ? find (sources, inputDeviceName) : nullptr;
    // An empty name means that direction isn't wanted. A name that is no longer listed fails the
    // whole request, even if the other one is found.
    if ((outputDeviceName.isNotEmpty() && out == nullptr) || (inputDeviceName.isNotEmpty() && in == nullptr)
        || (out == nullptr && in == nullptr))
        return nullptr;

    return createPulseAudioIODevice (out != nullptr ? out->description : in->description, out, in, health, deviceThreadName);
}

void PulseAudioDeviceType::handleAsyncUpdate()
{
    // Scans first, so listeners asking for names get the new lists.
    scanForDevices();
    callDeviceChangeListeners();
}
} // namespace tvx
