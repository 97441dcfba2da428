#pragma once

// A device type for engine tests: endpoints that the test adds, removes and breaks, and
// devices whose blocks the test runs itself (deterministic, on the test thread) or lets a
// thread of their own run at the device's pace (for ThreadSanitizer runs).

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tvx::test
{
class FakeDevice;
class FakeDeviceType;

struct FakeEndpoint
{
    juce::String name;
    bool isInput = true;
    int channels = 1;
    bool present = true;
    bool failOpen = false; ///< open() reports an error
    int inputLatency = 0; ///< samples, reported by the device
    int outputLatency = 0; ///< samples, reported by the device
    double nativeRate = 48000.0;
    double rateAtNextOpen = -1.0; ///< when 0 or more: the next open reports this rate (once)
    /** start() runs one block through the callback before its start step, as a stream that
        is already running would (inputs 0.1; the output block lands in `earlyOutput`). */
    bool blockBeforeStartStep = false;
};

/** The endpoints of one device type, shared by the instances the three managers get. */
struct FakeWorld
{
    std::vector<FakeEndpoint> endpoints;
    std::vector<FakeDevice*> devices; ///< devices that exist now (created, not yet deleted)
    std::vector<FakeDeviceType*> types;
    int opens = 0, scans = 0;

    FakeEndpoint* find (const juce::String& name, bool isInput)
    {
        for (auto& e : endpoints)
            if (e.name == name && e.isInput == isInput)
                return &e;
        return nullptr;
    }

    /** The newest open device with this name, or null. */
    FakeDevice* device (const juce::String& name);

    /** Unplugs or plugs back an endpoint: devices on it stop working, listeners are told. */
    void setPresent (const juce::String& name, bool isInput, bool present);
    void notifyListChanged();
};

class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice (FakeWorld& w, const juce::String& typeName, const FakeEndpoint& e)
        : juce::AudioIODevice (e.name, typeName), world (w), endpoint (e)
    {
        world.devices.push_back (this);
    }

    ~FakeDevice() override
    {
        close();
        world.devices.erase (std::find (world.devices.begin(), world.devices.end(), this));
    }

    juce::StringArray getOutputChannelNames() override { return endpoint.isInput ? juce::StringArray() : names ("Out"); }
    juce::StringArray getInputChannelNames() override { return endpoint.isInput ? names ("In") : juce::StringArray(); }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0, 192000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64, 128, 256, 441, 480, 512, 1024, 4096, 20000, 40000 }; }
    int getDefaultBufferSize() override { return 480; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double sampleRate, int bufferSize) override
    {
        ++world.opens;
        if (endpoint.failOpen || ! endpoint.present)
            return "fake device refuses to open";
        rate = sampleRate > 0 ? sampleRate : endpoint.nativeRate;
        if (auto* e = world.find (endpoint.name, endpoint.isInput); e != nullptr && e->rateAtNextOpen >= 0.0)
        {
            rate = e->rateAtNextOpen;
            e->rateAtNextOpen = -1.0;
        }
        block = bufferSize > 0 ? bufferSize : 480;
        active = endpoint.isInput ? ins : outs;
        active.setRange (endpoint.channels, 64, false);
        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (! opened || cb == nullptr)
            return;
        if (endpoint.blockBeforeStartStep)
        {
            const int channels = std::max (1, active.countNumberOfSetBits());
            juce::AudioBuffer<float> in (channels, block), out (channels, block);
            for (int ch = 0; ch < channels; ++ch)
            {
                juce::FloatVectorOperations::fill (in.getWritePointer (ch), 0.1f, block);
                juce::FloatVectorOperations::fill (out.getWritePointer (ch), 123.0f, block);
            }
            if (endpoint.isInput)
                cb->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), channels, out.getArrayOfWritePointers(), 0, block, {});
            else
                cb->audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), channels, block, {});
            earlyOutput.assign (out.getReadPointer (0), out.getReadPointer (0) + block);
        }
        cb->audioDeviceAboutToStart (this);
        {
            std::lock_guard<std::recursive_mutex> l (callbackLock);
            callback = cb;
        }
        playing = true;
    }

    void stop() override
    {
        stopThread();
        juce::AudioIODeviceCallback* old;
        {
            std::lock_guard<std::recursive_mutex> l (callbackLock);
            old = callback;
            callback = nullptr;
        }
        playing = false;
        if (old != nullptr)
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return playing && ! lost; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 24; }
    juce::BigInteger getActiveOutputChannels() const override { return endpoint.isInput ? juce::BigInteger() : active; }
    juce::BigInteger getActiveInputChannels() const override { return endpoint.isInput ? active : juce::BigInteger(); }
    int getOutputLatencyInSamples() override { return endpoint.outputLatency; }
    int getInputLatencyInSamples() override { return endpoint.inputLatency; }
    int getXRunCount() const noexcept override { return xruns.load(); }

    //==============================================================================
    // Test side.

    /** Input device: runs one block with these channel buffers (numSamples each). */
    void runInput (const std::vector<const float*>& channels, int numSamples)
    {
        std::lock_guard<std::recursive_mutex> l (callbackLock);
        if (callback == nullptr || lost)
            return;
        scratch.setSize (1, numSamples, false, false, true);
        float* outs[] = { scratch.getWritePointer (0) };
        callback->audioDeviceIOCallbackWithContext (channels.data(), (int) channels.size(), outs, 0, numSamples, {});
    }

    /** Output device: runs one block and returns channel 0 of it (empty when not running). */
    std::vector<float> runOutput (int numSamples)
    {
        std::lock_guard<std::recursive_mutex> l (callbackLock);
        if (callback == nullptr || lost)
            return {};
        const int channels = active.countNumberOfSetBits();
        scratch.setSize (std::max (1, channels), numSamples, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (scratch.getWritePointer (ch), 123.0f, numSamples); // must be overwritten
        callback->audioDeviceIOCallbackWithContext (nullptr, 0, scratch.getArrayOfWritePointers(), channels, numSamples, {});
        return std::vector<float> (scratch.getReadPointer (0), scratch.getReadPointer (0) + numSamples);
    }

    void raiseError (const juce::String& message)
    {
        std::lock_guard<std::recursive_mutex> l (callbackLock);
        if (callback != nullptr)
            callback->audioDeviceError (message);
    }

    /** Runs blocks on a thread of its own at the device's pace: `generate` fills the input
        block (input devices), `consume` gets each output block (output devices). */
    void startThread (std::function<void (float*, int)> generate, std::function<void (const float*, int)> consume)
    {
        stopThread();
        runThread = true;
        thread = std::make_unique<std::thread> ([this, generate, consume]
                                                {
                                                    std::vector<float> in ((size_t) block);
                                                    const auto period = std::chrono::duration<double> (block / rate);
                                                    auto next = std::chrono::steady_clock::now();
                                                    while (runThread)
                                                    {
                                                        if (endpoint.isInput)
                                                        {
                                                            generate (in.data(), block);
                                                            runInput ({ in.data() }, block);
                                                        }
                                                        else
                                                        {
                                                            const auto out = runOutput (block);
                                                            if (! out.empty())
                                                                consume (out.data(), block);
                                                        }
                                                        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                                                        std::this_thread::sleep_until (next);
                                                    } });
    }

    void stopThread()
    {
        runThread = false;
        if (thread != nullptr)
        {
            thread->join();
            thread.reset();
        }
    }

    FakeWorld& world;
    FakeEndpoint endpoint;
    std::atomic<bool> lost { false };
    std::atomic<int> xruns { 0 }; ///< as a driver counts them on its own thread
    std::vector<float> earlyOutput; ///< channel 0 of the block run before the start step

private:
    juce::StringArray names (const char* prefix) const
    {
        juce::StringArray n;
        for (int i = 0; i < endpoint.channels; ++i)
            n.add (juce::String (prefix) + juce::String (i + 1));
        return n;
    }

    double rate = 48000.0;
    int block = 480;
    juce::BigInteger active;
    bool opened = false;
    std::atomic<bool> playing { false };
    std::recursive_mutex callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::AudioBuffer<float> scratch;
    std::atomic<bool> runThread { false };
    std::unique_ptr<std::thread> thread;
};

class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    FakeDeviceType (const juce::String& name, FakeWorld& w)
        : juce::AudioIODeviceType (name), world (w)
    {
        world.types.push_back (this);
    }

    ~FakeDeviceType() override { world.types.erase (std::find (world.types.begin(), world.types.end(), this)); }

    void scanForDevices() override
    {
        ++world.scans;
        inputs.clear();
        outputs.clear();
        for (const auto& e : world.endpoints)
            if (e.present)
                (e.isInput ? inputs : outputs).add (e.name);
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? inputs : outputs; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
    {
        return d != nullptr ? getDeviceNames (asInput).indexOf (d->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        // One direction per device, like the engine uses them.
        const bool isInput = inputName.isNotEmpty();
        auto* e = world.find (isInput ? inputName : outputName, isInput);
        if (e == nullptr || ! e->present)
            return nullptr;
        return new FakeDevice (world, getTypeName(), *e);
    }

    /** Rescan and tell the device managers, as a hot-plug event would. */
    void listChanged()
    {
        scanForDevices();
        callDeviceChangeListeners();
    }

private:
    FakeWorld& world;
    juce::StringArray inputs, outputs;
};

inline FakeDevice* FakeWorld::device (const juce::String& name)
{
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
        if ((*it)->getName() == name && (*it)->isOpen())
            return *it;
    return nullptr;
}

inline void FakeWorld::setPresent (const juce::String& name, bool isInput, bool present)
{
    if (auto* e = find (name, isInput))
        e->present = present;
    for (auto* d : devices)
        if (d->endpoint.name == name && d->endpoint.isInput == isInput)
            d->lost = ! present;
}

inline void FakeWorld::notifyListChanged()
{
    for (auto* t : std::vector<FakeDeviceType*> (types))
        t->listChanged();
}
} // namespace tvx::test
