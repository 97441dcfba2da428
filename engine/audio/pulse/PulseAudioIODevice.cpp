#include "engine/audio/pulse/PulseAudioIODevice.h"

#include "engine/audio/pulse/PulseConnection.h"
#include "engine/core/AdaptiveFifo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/time.h>
#include <utility>
#include <vector>

namespace tvx
{
namespace
{
constexpr int maxChannels = 8;

/** The slack a PipeWire output stream starts with: what its buffer holds beyond the quantum
    it plays. It carries the stalls of our threads and of the server's requests for more (they
    pass its main thread, which is no real-time thread), and has room for what the stream
    holds ahead of a block (`pipeWireAheadSeconds`) and the block. */
constexpr double serverSlackSeconds = 0.020;

/** What a PipeWire output stream holds ahead of each block we write, besides half a block
    (`askBeforeBlock`). It plays on while our threads or the server's main thread, which hands
    our writes over, are stalled: a stall of one core of 5 to 9 ms was the PipeWire bed's
    commonest, and 10 ms ran the stream dry several times as often as the server's own
    loopback beside it cut the voice. */
constexpr double pipeWireAheadSeconds = 0.015;

/** What a PulseAudio output stream holds ahead of each block we write, besides half a block
    (`askBeforeBlock`): what it holds plays on through a stall of our threads or of the server's
    hand-over, and a stall longer than that cuts the voice. It is also the stream's slack, what
    the server asks for at once: the stream's buffer has room for it twice. */
constexpr double pulseAheadSeconds = 0.020;

/** How much an output stream's own buffer may grow after underflows (`onUnderflow`), for a
    machine whose stalls outlast the slack it started with: two steps of 256 samples at 48 kHz
    (10.7 ms). */
constexpr double maxLearnedSlackSeconds = 0.012;

/** How often a running stream's timing snapshot is asked for on PipeWire. The stated latencies
    carry the last one forward at the nominal rate (`latencyNow`), and libpulse's automatic
    updates come every 1.5 s once a stream has run a while. PipeWire's streams move against the
    nominal rate after a start and after a stall (up to 7 ms a second), so a snapshot carried
    forward for 1.5 s leaves the figure up to 10 ms from what is heard; every 0.2 s keeps it
    within about 2 ms, for two more wake-ups of each device's thread a snapshot. After an
    underflow one is asked for at once. PulseAudio's streams keep the nominal rate to within
    their sinks' 100-220 ppm, which 1.5 s carries forward as 0.3 ms: there they are left to
    libpulse. */
constexpr double timingSnapshotSeconds = 0.2;

/** Blocks the callback runs for a record stream before the loop goes round once (and lets go
    of its lock while it polls). The loop thread runs the callback holding the lock that stop()
    takes, and on PulseAudio the server hands the samples over through a shared ring that the
    loop empties before it polls again: a chain slower than real time (ThreadSanitizer, a slow
    processor) never saw it empty, and a quit or a device change waited for the whole backlog,
    for ever at half real time. What is left waits in the stream and comes next time round,
    microseconds later; a stop waits for four blocks of the callback at most. */
constexpr int maxBlocksPerTurn = 4;

/** The most a record stream may hold for the callback (a chain slower than real time, a loop
    thread stalled). The server would keep a backlog up to its own bound (maxlength, about 20 s
    here) and then lose what comes without telling us: a record stream has no overflow callback.
    Beyond this the oldest samples go at once and count as one dropout: the listener hears one
    cut instead of a delay that grows, and the dropout figure says so. Far above what waits
    normally: a block, or a PipeWire quantum or two. */
constexpr double maxRecordBacklogSeconds = 0.25;

juce::StringArray channelNames (const char* prefix, int count)
{
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
        names.add (juce::String (prefix) + " " + juce::String (i + 1));
    return names;
}

//==============================================================================
/** One opened input, output or both, on its own connection. With both directions the output
    stream drives the callback and the input is handed over through a small ring (both
    streams run on the same loop thread). */
class PulseAudioIODevice : public juce::AudioIODevice
{
public:
    PulseAudioIODevice (const juce::String& deviceName, const PulseEndpoint* outputEndpoint,
                        const PulseEndpoint* inputEndpoint, std::shared_ptr<PulseServerHealth> serverHealth, const juce::String& loopThreadName)
        : juce::AudioIODevice (deviceName, PulseAudioDeviceType::name)
        , health (std::move (serverHealth))
        , threadName (loopThreadName)
    {
        if (outputEndpoint != nullptr)
        {
            output = *outputEndpoint;
            hasOutput = true;
        }
        if (inputEndpoint != nullptr)
        {
            input = *inputEndpoint;
            hasInput = true;
        }
    }

    ~PulseAudioIODevice() override { close(); }

    /** Message thread. Once this returns, no block asks the callback it replaced: under the
        loop's lock while the device plays. Before start() lets the first block in, and after
        stop() has taken the callback and this away under that lock, no block runs, and the lock
        is not taken: JUCE's device manager runs its callbacks' start and stop steps (from which
        this is called) holding its callback lock, which the loop thread takes inside every block,
        so taking the loop's lock there would take the two in the other order. */
    void setPaced (PacedOutputCallback* source)
    {
        if (! isPlayingFlag || connection == nullptr || pa_threaded_mainloop_in_thread (connection->loop) != 0)
        {
            paced = source;
            return;
        }
        PulseConnection::Lock lock (connection->loop);
        paced = source;
    }

    juce::String getInputDescription() const { return hasInput ? input.description : juce::String(); }
    juce::String getOutputDescription() const { return hasOutput ? output.description : juce::String(); }

    juce::StringArray getOutputChannelNames() override
    {
        return hasOutput ? channelNames ("Output", juce::jlimit (1, maxChannels, output.channels)) : juce::StringArray();
    }

    juce::StringArray getInputChannelNames() override
    {
        return hasInput ? channelNames ("Input", juce::jlimit (1, maxChannels, input.channels)) : juce::StringArray();
    }

    juce::Array<double> getAvailableSampleRates() override
    {
        // The server converts any rate; offer the usual ones.
        return { 8000.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    }

    juce::Array<int> getAvailableBufferSizes() override
    {
        juce::Array<int> sizes;
        for (int s = 16; s <= 2048; s += 16)
            sizes.add (s);
        for (int s : { 441, 882, 1764, 3072, 4096 })
            sizes.addUsingDefaultSort (s);
        return sizes;
    }

    int getDefaultBufferSize() override { return 480; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override
    {
        close();
        setError ({});

        rate = sampleRate > 0 ? sampleRate : (double) (hasOutput ? output.sampleRate : input.sampleRate);
        blockSize = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();

        inChannels = hasInput ? juce::jlimit (1, maxChannels, input.channels) : 0;
        outChannels = hasOutput ? juce::jlimit (1, maxChannels, output.channels) : 0;
        activeInputs = inputChannels;
        activeInputs.setRange (inChannels, juce::jmax (0, activeInputs.getHighestBit() + 1 - inChannels), false);
        activeOutputs = outputChannels;
        activeOutputs.setRange (outChannels, juce::jmax (0, activeOutputs.getHighestBit() + 1 - outChannels), false);

        const bool wantInput = hasInput && ! activeInputs.isZero();
        const bool wantOutput = hasOutput && ! activeOutputs.isZero();
        if (! wantInput && ! wantOutput)
            return fail (pulse::text (pulse::noChannelsText));

        // Everything the loop thread will touch is sized here, never there.
        inputBlock.setSize (juce::jmax (1, inChannels), blockSize);
        outputBlock.setSize (juce::jmax (1, outChannels), blockSize);
        outputBlock.clear(); // channels that are not active stay silent from here on
        interleaved.assign ((size_t) blockSize * (size_t) juce::jmax (1, juce::jmax (inChannels, outChannels)), 0.0f);
        inputPointers.clear();
        for (int ch = 0; ch < inChannels; ++ch)
            if (activeInputs[ch])
                inputPointers.push_back (inputBlock.getWritePointer (ch));
        outputPointers.clear();
        for (int ch = 0; ch < outChannels; ++ch)
            if (activeOutputs[ch])
                outputPointers.push_back (outputBlock.getWritePointer (ch));
        duplexRing.setSize (juce::jmax (1, inChannels), wantInput && wantOutput ? blockSize * 8 : 1);
        ringRead = ringWrite = ringCount = 0;
        inputFill = 0;
        leftoverStart = leftoverCount = 0;
        xruns = 0;
        failed = false;
        latencyFrames[0] = latencyFrames[1] = -1;

        if (health->silent.load())
            return fail (pulse::text (pulse::cannotConnectText) + pulse::text (pulse::noAnswerText));

        connection = std::make_unique<PulseConnection> ("Tessavox Pro", threadName);
        if (! connection->connect (pulse::serverAnswerMs))
        {
            const auto message = pulse::text (pulse::cannotConnectText) + connection->error;
            if (connection->error == pulse::text (pulse::noAnswerText))
                health->reportSilence();
            connection.reset();
            return fail (message);
        }

        bool ok;
        {
            PulseConnection::Lock lock (connection->loop);
            connection->onFailure = [this]
            { streamFailed (pulse::text (pulse::serverClosedText)); };

            // Which server answers decides the buffer sizes (PipeWire's quantum); one that does
            // not say fails the open as an unanswered stream does.
            onPipeWire = false;
            ok = connection->wait (pa_context_get_server_info (connection->context, &PulseAudioIODevice::onServerInfo, this));
            if (! ok)
            {
                if (connection->error == pulse::text (pulse::noAnswerText))
                    health->reportSilence();
                fail (pulse::text (pulse::cannotConnectText) + connection->error);
            }
            ok = ok && (! wantOutput || connectStream (false)) && (! wantInput || connectStream (true));
        }

        if (! ok)
        {
            const auto message = getLastError();
            close();
            return fail (message);
        }

        isOpenFlag = true;
        return {};
    }

    void close() override
    {
        stop();
        if (connection != nullptr)
        {
            {
                PulseConnection::Lock lock (connection->loop);
                connection->onFailure = nullptr;
                auto* api = pa_threaded_mainloop_get_api (connection->loop);
                for (auto** event : { &learnedSlack.giveBack, &retryWrite, &readMore, &timingTick })
                    if (*event != nullptr)
                    {
                        api->time_free (*event);
                        *event = nullptr;
                    }
                for (auto** s : { &playStream, &recordStream })
                {
                    if (*s != nullptr)
                    {
                        pa_stream_set_state_callback (*s, nullptr, nullptr);
                        pa_stream_set_latency_update_callback (*s, nullptr, nullptr);
                        pa_stream_set_write_callback (*s, nullptr, nullptr);
                        pa_stream_set_read_callback (*s, nullptr, nullptr);
                        pa_stream_set_underflow_callback (*s, nullptr, nullptr);
                        pa_stream_set_overflow_callback (*s, nullptr, nullptr);
                        pa_stream_disconnect (*s);
                        pa_stream_unref (*s);
                        *s = nullptr;
                    }
                }
            }
            connection.reset();
        }
        isOpenFlag = false;
    }

    bool isOpen() override { return isOpenFlag.load(); }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! isOpenFlag || newCallback == nullptr || isPlayingFlag)
            return;

        // Like JUCE's own devices: the start step runs on the caller's thread, before the
        // first block.
        newCallback->audioDeviceAboutToStart (this);

        PulseConnection::Lock lock (connection->loop);
        callback = newCallback;
        lessonsFrom.store (pa_rtclock_now() + (pa_usec_t) (pulse::startUnderflowSeconds * 1.0e6), std::memory_order_relaxed);
        inputFill = 0;
        ringRead = ringWrite = ringCount = 0;
        // What the record stream had delivered so far: a timing snapshot counts for this run
        // once the server has captured more for it (see onTimingUpdate).
        recordStartIndex = 0;
        if (recordStream != nullptr)
        {
            if (const auto* info = pa_stream_get_timing_info (recordStream))
            {
                const auto waiting = pa_stream_readable_size (recordStream);
                recordStartIndex = std::max<int64_t> (info->write_index, info->read_index + (waiting != (size_t) -1 ? (int64_t) waiting : 0));
            }
            snapshotRuns[0] = false;
        }
        timingAsked[0] = timingAsked[1] = false;
        droppingBacklog = false;
        if (onPipeWire.load (std::memory_order_relaxed))
            armTimingTick();
        bool answered = true;
        for (auto* s : { playStream, recordStream })
            if (s != nullptr)
                answered = connection->wait (pa_stream_cork (s, 0, &PulseAudioIODevice::onSuccess, connection.get())) && answered;
        isPlayingFlag = true;

        // A server that does not start the streams stops the device as one that went away
        // does: isPlaying() turns false and the callback hears of it.
        if (! answered && connection->error == pulse::text (pulse::noAnswerText))
            health->reportSilence();
        if (! answered)
            streamFailed (pulse::aboutDevice (pulse::cannotStartText, getName(), connection->error));
    }

    void stop() override
    {
        juce::AudioIODeviceCallback* old = nullptr;
        if (connection != nullptr)
        {
            // Callbacks run with the loop's lock held: once we hold it, no block is running,
            // and none will run for the old callback.
            PulseConnection::Lock lock (connection->loop);
            old = callback;
            callback = nullptr;
            paced = nullptr;
            if (timingTick != nullptr)
                pa_context_rttime_restart (connection->context, timingTick, PA_USEC_INVALID);
            // Nothing here waits for the server's answer: without a callback the streams
            // only play silence until it corks them, and it takes requests in their order, so
            // a later start's uncork comes after this. A stopped server cost close() one
            // bounded wait per stream otherwise.
            for (auto* s : { playStream, recordStream })
                if (s != nullptr && pa_stream_get_state (s) == PA_STREAM_READY)
                    if (auto* op = pa_stream_cork (s, 1, nullptr, nullptr))
                        pa_operation_unref (op);
        }
        isPlayingFlag = false;

        if (old != nullptr)
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return isPlayingFlag && ! failed.load(); }

    juce::String getLastError() override
    {
        const juce::ScopedLock sl (errorLock);
        return lastError;
    }

    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }

    /** Measured by the server's timing info (what sits in the stream buffer plus the sink's own
        latency) when the block being rendered was asked for: from the callback to its first
        sample. */
    int getOutputLatencyInSamples() override
    {
        const auto measured = latencyFrames[1].load();
        return measured >= 0 ? measured : juce::jmax (0, configuredLatency (false) - blockSize);
    }

    /** Measured by the server's timing info: the source's latency plus what waited in the
        record buffer after the newest sample of the block being delivered. */
    int getInputLatencyInSamples() override
    {
        const auto measured = latencyFrames[0].load();
        return juce::jmax (0, measured >= 0 ? measured : configuredLatency (true));
    }

    int getXRunCount() const noexcept override { return xruns.load(); }

private:
    juce::String fail (const juce::String& message)
    {
        setError (message);
        return message;
    }

    void setError (const juce::String& message)
    {
        const juce::ScopedLock sl (errorLock);
        lastError = message;
    }

    int configuredLatency (bool forInput) const
    {
        const auto bytes = forInput ? configuredBytes[0].load() : configuredBytes[1].load();
        const int channels = forInput ? inChannels : outChannels;
        return channels > 0 ? (int) (bytes / (uint32_t) (channels * (int) sizeof (float))) : 0;
    }

    /** Connects the stream of one direction and waits until it is ready; lock held. */
    bool connectStream (bool forInput)
    {
        const auto& endpoint = forInput ? input : output;
        const int channels = forInput ? inChannels : outChannels;

        pa_sample_spec spec;
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = (uint32_t) juce::roundToInt (rate);
        spec.channels = (uint8_t) channels;

        pa_channel_map map;
        pa_channel_map_init_extend (&map, (unsigned) channels, PA_CHANNEL_MAP_DEFAULT);

        auto* proplist = pa_proplist_new();
        pa_proplist_sets (proplist, PA_PROP_MEDIA_ROLE, forInput ? "production" : "phone");
        auto* stream = pa_stream_new_with_proplist (connection->context, forInput ? "Tessavox Pro input" : "Tessavox Pro output",
                                                    &spec, &map, proplist);
        pa_proplist_free (proplist);
        if (stream == nullptr)
        {
            fail (pulse::text (pulse::cannotCreateStreamText) + connection->lastContextError());
            return false;
        }

        (forInput ? recordStream : playStream) = stream;
        pa_stream_set_state_callback (stream, &PulseAudioIODevice::onStreamState, this);
        pa_stream_set_latency_update_callback (stream, &PulseAudioIODevice::onTimingUpdate, this);
        snapshotAt[forInput ? 0 : 1] = -1.0;
        snapshotRuns[forInput ? 0 : 1] = false;

        const auto blockBytes = (uint32_t) (blockSize * channels * (int) sizeof (float));
        pa_buffer_attr attr;
        attr.maxlength = (uint32_t) -1;
        attr.prebuf = (uint32_t) -1;
        attr.minreq = (uint32_t) -1;
        attr.tlength = (uint32_t) -1;
        attr.fragsize = (uint32_t) -1;

        // Input: records of one block (PipeWire: of the quantum it runs, below). Output: the
        // path's delay budget is held here, in the stream's buffer, because the server plays
        // that through a stall of our threads: a block that is not ready is not written
        // (fillRequest), so a late microphone block draws on this buffer as a late output
        // thread does, where samples waiting in the cable's FIFO would not have played. The
        // server sizes the sink's own buffer from these too (ADJUST_LATENCY).
        const auto frameBytes = (uint32_t) (channels * (int) sizeof (float));
        const auto slack = (int) std::ceil (rate * serverSlackSeconds);

        // A new output starts without learned slack (`onUnderflow`), on either server.
        if (! forInput)
            learnedSlack = {};
        const auto slackStep = (uint32_t) juce::jmin (blockSize, (int) std::ceil (rate * 256.0 / 48000.0));

        if (onPipeWire)
        {
            // PipeWire's pulse server turns these into the stream's node.latency, and the graph
            // runs in quanta of the largest power of two at or below the smallest latency of its
            // streams: 480-sample blocks get 256-sample quanta whatever we ask. So ask for the
            // quantum it will run: records of one quantum (a record of a whole block waits until
            // the next quantum has gathered), and for output a node.latency of one quantum and a
            // buffer of one quantum plus the slack (it computes tlength = 2 minreq + latency,
            // hence minreq half the slack; it raises a minreq below 256/48000 s to that, which
            // would take the difference off the latency and halve the quantum). Asked for a
            // whole block, it grows the buffer to three blocks and asks for them at once.
            const auto quantum = (int) juce::nextPowerOfTwo (blockSize + 1) / 2;
            const auto halfSlack = juce::jmax ((juce::jmax (quantum, slack) + 1) / 2, (int) std::ceil (rate * 256.0 / 48000.0));
            if (forInput)
                attr.fragsize = (uint32_t) quantum * frameBytes;
            else
            {
                attr.tlength = (uint32_t) (2 * quantum + 2 * halfSlack) * frameBytes;
                attr.minreq = (uint32_t) halfSlack * frameBytes;
            }
        }
        else if (forInput)
            attr.fragsize = blockBytes;
        else
        {
            // PulseAudio gives the sink (tlength - 2 minreq) / 2 and the stream the rest, and
            // asks for more once minreq is free. The sink's share renders ahead at each of its
            // wake-ups and is no slack, so it gets none: the stream holds between one and two
            // minreq, and minreq is what the reads hold ahead of a block (at least a block).
            attr.minreq = (uint32_t) juce::jmax (blockSize, (int) std::ceil (rate * pulseAheadSeconds)) * frameBytes;
            attr.tlength = 2 * attr.minreq;
        }

        if (! forInput)
        {
            // A stream that starts, or ran dry, plays once its buffer is full, not from its first
            // block with no slack behind it.
            attr.prebuf = attr.tlength;
            playAttr = attr;
            learnedSlack.block = slackStep * frameBytes;
            learnedSlack.limit = (uint32_t) std::ceil (rate * maxLearnedSlackSeconds) * frameBytes;
        }

        // No PA_STREAM_INTERPOLATE_TIMING: latencyNow() extrapolates the server's own snapshot.
        const auto flags = (pa_stream_flags_t) (PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE
                                                | PA_STREAM_AUTO_TIMING_UPDATE);
        const auto device = endpoint.pulseName.toRawUTF8();
        int result;
        if (forInput)
        {
            pa_stream_set_read_callback (stream, &PulseAudioIODevice::onRead, this);
            pa_stream_set_overflow_callback (stream, &PulseAudioIODevice::onXrun, this);
            result = pa_stream_connect_record (stream, device, &attr, flags);
        }
        else
        {
            pa_stream_set_write_callback (stream, &PulseAudioIODevice::onWrite, this);
            pa_stream_set_underflow_callback (stream, &PulseAudioIODevice::onUnderflow, this);
            result = pa_stream_connect_playback (stream, device, &attr, flags, nullptr, nullptr);
        }

        if (result < 0)
        {
            fail (pulse::aboutDevice (pulse::cannotOpenText, endpoint.description, connection->lastContextError()));
            return false;
        }

        // The stream stays in playStream/recordStream, so a failed open's close() takes its
        // callbacks away and lets it go under the lock: none runs into a freed device.
        const bool settled = connection->waitUntil ([stream]
                                                    { return pa_stream_get_state (stream) != PA_STREAM_CREATING; },
                                                    pulse::serverAnswerMs);
        if (! settled || pa_stream_get_state (stream) != PA_STREAM_READY)
        {
            if (! settled)
                health->reportSilence();
            fail (pulse::aboutDevice (pulse::cannotOpenText, endpoint.description,
                                      settled ? connection->lastContextError() : pulse::text (pulse::noAnswerText)));
            return false;
        }

        if (const auto* actual = pa_stream_get_buffer_attr (stream))
            configuredBytes[forInput ? 0 : 1] = forInput ? actual->fragsize : actual->tlength;

        // Armed by an underflow, and by a block that was not ready; made here, never on the loop
        // thread.
        if (! forInput)
        {
            learnedSlack.giveBack = pa_context_rttime_new (connection->context, PA_USEC_INVALID, &PulseAudioIODevice::onGiveBack, this);
            retryWrite = pa_context_rttime_new (connection->context, PA_USEC_INVALID, &PulseAudioIODevice::onRetryWrite, this);
        }

        if (timingTick == nullptr)
            timingTick = pa_context_rttime_new (connection->context, PA_USEC_INVALID, &PulseAudioIODevice::onTimingTick, this);

        // Armed when a read stops at `maxBlocksPerTurn`; made here, never on the loop thread.
        // A timer due at once, not a deferred event: while one of those is enabled the loop
        // does not poll, and so does not let go of its lock either.
        if (forInput)
        {
            readMore = pa_context_rttime_new (connection->context, PA_USEC_INVALID, &PulseAudioIODevice::onReadMore, this);
            blocksThisTurn = 0;
        }

        return true;
    }

    void streamFailed (const juce::String& why)
    {
        if (failed.exchange (true))
            return;
        setError (why);
        if (callback != nullptr)
            callback->audioDeviceError (why);
    }

    /** The stream's latency now in frames (0 for a record stream whose samples arrive before
        they are captured, as a sink's monitor hands them over), or -1 without timing
        information yet. No server round trip: the server's last snapshot (every 1.5 s with
        automatic timing updates; on PipeWire every `timingSnapshotSeconds` and at once after
        an underflow) carried forward at the nominal rate.

        libpulse's own interpolation (pa_stream_get_latency with PA_STREAM_INTERPOLATE_TIMING)
        runs every snapshot through a smoother that fits a clock ratio over 5 s and keeps its
        first anchor that long; on the test bed it stated the engine's microphone 0.2 to 3.5 ms
        older than a second stream recording the same source at the same time, take after take,
        and the voice as captured up to 4 ms before it was played into the source. Carried
        forward from the snapshot, both streams agree within 0.1 ms and the hop from the player
        to either is +0.3 ms. Over 1.5 s a sound card 100 ppm off the system clock moves the
        figure by 0.15 ms. */
    int latencyNow (pa_stream* s) const
    {
        const int slot = s == recordStream ? 0 : 1;
        const auto* info = pa_stream_get_timing_info (s);
        if (info == nullptr || snapshotAt[slot] < 0.0 || ! snapshotRuns[slot]
            || (slot == 0 ? info->write_index_corrupt : info->read_index_corrupt) != 0)
            return -1;

        // The server's position when it took the snapshot, then as far on as the time since
        // (only while the stream runs: a stream that waits for data or a corked one stands).
        const double frameBytes = (double) ((slot == 0 ? inChannels : outChannels) * (int) sizeof (float));
        const double since = info->playing != 0 ? std::max (0.0, hiResSeconds() - snapshotAt[slot]) : 0.0;
        double frames;
        if (slot == 0)
        {
            // Captured up to the write index plus what waits in the source; a monitor source
            // gets its sink's samples that much before they play.
            const double captured = (double) info->write_index / frameBytes
                                    + ((double) info->source_usec - (double) info->sink_usec) * rate / 1.0e6 + since * rate;
            frames = captured - (double) info->read_index / frameBytes; // our read index, moved by every drop
        }
        else
        {
            const double played = (double) info->read_index / frameBytes - (double) info->sink_usec * rate / 1.0e6 + since * rate;
            frames = (double) info->write_index / frameBytes - played; // our write index, moved by every write
        }
        return std::max (0, (int) std::lround (frames));
    }

    /** A new snapshot: when the server took it, on our monotonic clock (it stamps it with the
        wall clock, which the system may set; so the age is read against the wall clock here,
        once, and carried forward on the monotonic one). Loop thread. */
    static void onTimingUpdate (pa_stream* s, void* userData)
    {
        auto* self = static_cast<PulseAudioIODevice*> (userData);
        const auto* info = pa_stream_get_timing_info (s);
        if (info == nullptr)
            return;
        timeval now {};
        gettimeofday (&now, nullptr);
        const double age = (double) (now.tv_sec - info->timestamp.tv_sec) + 1.0e-6 * (double) (now.tv_usec - info->timestamp.tv_usec);
        const int slot = s == self->recordStream ? 0 : 1;
        self->snapshotAt[slot] = hiResSeconds() - std::max (0.0, age);
        // Only a snapshot of a stream that runs is carried forward: a playback stream the sink
        // plays, a record stream the source has captured for since the start. A sink or source
        // that sleeps while nothing uses it (a null sink without streams renders 2 s ahead and
        // wakes only then; its monitor, such as a virtual microphone, delivers nothing
        // meanwhile) runs a new stream up to 2 s late. A snapshot from that wait, carried
        // forward on the clock, would state the first blocks hundreds of milliseconds old or
        // late while they take a few.
        self->snapshotRuns[slot] = slot == 0 ? (int64_t) info->write_index > self->recordStartIndex : info->playing != 0;
    }

    void updateLatency (pa_stream* s, int slot)
    {
        if (const auto latency = latencyNow (s); latency >= 0)
            latencyFrames[slot] = latency;
    }

    /** One block through the callback: inputs from inputBlock, outputs into outputBlock. */
    void runCallback()
    {
        // Channel by channel: the callback writes through raw pointers, which the buffer's
        // own clear() does not notice, so that would silence only the first block.
        for (auto* channel : outputPointers)
            std::fill (channel, channel + blockSize, 0.0f);
        if (callback == nullptr)
            return;

        callback->audioDeviceIOCallbackWithContext (inputPointers.empty() ? nullptr : inputPointers.data(), (int) inputPointers.size(),
                                                    outputPointers.empty() ? nullptr : outputPointers.data(), (int) outputPointers.size(),
                                                    blockSize, {});
    }

    void handleInput (const float* data, int frames)
    {
        const bool duplex = playStream != nullptr;
        int done = 0;
        while (done < frames)
        {
            if (duplex)
            {
                // Into the ring the output side takes its blocks from; the oldest go first
                // when the output does not keep up.
                const int capacity = duplexRing.getNumSamples();
                for (; done < frames; ++done)
                {
                    for (int ch = 0; ch < inChannels; ++ch)
                        duplexRing.setSample (ch, ringWrite, data != nullptr ? data[done * inChannels + ch] : 0.0f);
                    ringWrite = (ringWrite + 1) % capacity;
                    if (ringCount < capacity)
                        ++ringCount;
                    else
                        ringRead = (ringRead + 1) % capacity;
                }
                return;
            }

            const int n = juce::jmin (frames - done, blockSize - inputFill);
            for (int ch = 0; ch < inChannels; ++ch)
            {
                auto* dest = inputBlock.getWritePointer (ch, inputFill);
                if (data == nullptr)
                    std::fill (dest, dest + n, 0.0f);
                else
                    for (int i = 0; i < n; ++i)
                        dest[i] = data[(done + i) * inChannels + ch];
            }
            inputFill += n;
            done += n;
            readConsumed += n;
            if (inputFill == blockSize)
            {
                // Block by block: a server that hands over several blocks at once (PipeWire's
                // quanta) delivers the first of them older than the last by their length.
                if (readAge >= 0)
                    latencyFrames[0] = juce::jmax (0, readAge - readConsumed);
                inputFill = 0;
                ++blocksThisTurn;
                runCallback();
            }
        }
    }

    void renderOutputBlock()
    {
        if (recordStream != nullptr)
        {
            // Duplex: take one block of input from the ring, silence where it is short.
            const int capacity = duplexRing.getNumSamples();
            for (int i = 0; i < blockSize; ++i)
            {
                for (int ch = 0; ch < inChannels; ++ch)
                    inputBlock.setSample (ch, i, ringCount > 0 ? duplexRing.getSample (ch, ringRead) : 0.0f);
                if (ringCount > 0)
                {
                    ringRead = (ringRead + 1) % capacity;
                    --ringCount;
                }
            }
        }

        runCallback();

        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < outChannels; ++ch)
                interleaved[(size_t) (i * outChannels + ch)] = outputBlock.getSample (ch, i);
        leftoverStart = 0;
        leftoverCount = blockSize;
    }

    /** A request of the server: answered with one write of as many blocks as are ready. Each
        write is a memory block of its own that the server hands back with a message of its own
        once it has played it, and every message wakes this thread, so a request is never
        answered in pieces where one write will do. */
    static void onWrite (pa_stream* s, size_t bytes, void* userData)
    {
        static_cast<PulseAudioIODevice*> (userData)->fillRequest (s, bytes);
    }

    void fillRequest (pa_stream* s, size_t bytes)
    {
        const auto frameBytes = (size_t) outChannels * sizeof (float);
        auto frames = bytes / frameBytes;
        while (frames > 0)
        {
            // A buffer from the stream's own pool: no copy, and no allocation here.
            void* buffer = nullptr;
            auto size = frames * frameBytes;
            if (pa_stream_begin_write (s, &buffer, &size) < 0 || buffer == nullptr || size < frameBytes)
                break;

            const auto count = juce::jmin (frames, size / frameBytes);
            auto* dest = static_cast<float*> (buffer);
            size_t done = 0;
            double wait = 0.0;
            while (done < count)
            {
                if (leftoverCount == 0)
                {
                    // What is written already plays first, then what this buffer holds before
                    // the block: its first sample follows both. Taken for every block, as the
                    // server asks for several at once on PipeWire; a value taken after the
                    // last of them stood for every block.
                    const auto latency = latencyNow (s);
                    const auto ahead = latency >= 0 ? latency + (int) done : -1;
                    // A block that is not ready is not rendered as silence: what the stream
                    // holds plays on meanwhile, and the rest of the request is written once the
                    // block is ready (retryWrite).
                    if (auto* source = paced.load(); source != nullptr && callback != nullptr && (wait = askBeforeBlock (*source, ahead)) > 0.0)
                        break;
                    if (ahead >= 0)
                        latencyFrames[1] = ahead;
                    renderOutputBlock();
                }

                const auto n = juce::jmin ((size_t) leftoverCount, count - done);
                std::memcpy (dest + done * (size_t) outChannels, interleaved.data() + (size_t) leftoverStart * (size_t) outChannels,
                             n * frameBytes);
                leftoverStart += (int) n;
                leftoverCount -= (int) n;
                done += n;
            }

            if (done > 0)
                pa_stream_write (s, buffer, done * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            else
                pa_stream_cancel_write (s);
            if (wait > 0.0)
            {
                if (retryWrite != nullptr)
                    pa_context_rttime_restart (connection->context, retryWrite, pa_rtclock_now() + (pa_usec_t) (wait * 1.0e6));
                return;
            }
            frames -= count;
        }
    }

    /** The reads hold what waits in the stream ahead of them, on either server: that is what
        plays on through a stall of our threads, and for one total delay, the more of it waits
        there, the longer a stall it rides out. PipeWire runs every stream on its graph's clock
        and asks for more every quantum, so nothing else keeps its buffer from running down.
        PulseAudio plays on the sink's clock, which the hold's integral follows as it holds.
        Holding the path delay a start settled on instead left the stream wherever the phases of
        the start put it (from 2 to 30 ms ahead of the writes in quiet starts on the PulseAudio bed),
        and its floor then grew that delay by up to 12 ms more. On average, as the reads see it:
        what waits ahead of them swings by a block (the blocks come a block apart, at uneven
        points of PipeWire's quanta), so the average is held half a block above the least
        wanted: held flat, the blocks at the low end of that swing would find the stream dry. */
    double askBeforeBlock (PacedOutputCallback& source, int aheadFrames)
    {
        const auto ahead = aheadFrames >= 0 ? aheadFrames / rate : -1.0;
        const auto least = onPipeWire.load (std::memory_order_relaxed) ? pipeWireAheadSeconds : pulseAheadSeconds;
        return source.waitBeforeBlock (blockSize, learnedSlackSeconds(), least + 0.5 * blockSize / rate, ahead);
    }

    /** A block that was not ready then: the rest of what the server asked for, as far as it is
        ready now. Loop thread. */
    static void onRetryWrite (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userData)
    {
        auto* self = static_cast<PulseAudioIODevice*> (userData);
        if (self->playStream == nullptr || pa_stream_get_state (self->playStream) != PA_STREAM_READY)
            return;
        const auto writable = pa_stream_writable_size (self->playStream);
        if (writable != (size_t) -1 && writable > 0)
            self->fillRequest (self->playStream, writable);
    }

    /** Takes what the server announced (`readable`, all that waits) and asks no more: every
        call into libpulse costs a system call (its check for a fork), and asking for the
        readable size before each piece and once after the last made four calls a block where
        two do. */
    static void onRead (pa_stream* s, size_t readable, void* userData)
    {
        static_cast<PulseAudioIODevice*> (userData)->readWaiting (s, readable);
    }

    /** The loop has gone round since a read stopped at `maxBlocksPerTurn`: the next blocks of
        what waits. Loop thread. */
    static void onReadMore (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userData)
    {
        auto* self = static_cast<PulseAudioIODevice*> (userData);
        self->blocksThisTurn = 0;
        auto* s = self->recordStream;
        if (s == nullptr || pa_stream_get_state (s) != PA_STREAM_READY)
            return;
        if (const auto readable = pa_stream_readable_size (s); readable != (size_t) -1 && readable > 0)
            self->readWaiting (s, readable);
    }

    void readWaiting (pa_stream* s, size_t readable)
    {
        const auto frameBytes = (size_t) inChannels * sizeof (float);
        // The oldest sample waiting is this old; each one after it a frame younger.
        const bool duplex = playStream != nullptr;
        readAge = duplex ? -1 : latencyNow (s);
        // The first blocks of a run come before a snapshot of it: one is asked for at once (as
        // libpulse's automatic updates do, on this thread), instead of the next automatic one,
        // up to 1.5 s later. Until it comes, the stream states its configured latency.
        if (! snapshotRuns[0] && readable > 0)
            askTiming (0);
        readConsumed = 0;
        // What waits for the callback: here, and (PipeWire, where libpulse takes one packet off
        // the connection each time round) still on its way from the server. Beyond the bound,
        // everything that comes goes without the callback (cheap, so the loop catches up) until
        // half the bound is left; the latency of what follows counts from the samples that went.
        const int bound = (int) std::ceil (rate * maxRecordBacklogSeconds);
        if (! duplex && ! droppingBacklog && juce::jmax (readAge, (int) (readable / frameBytes)) > bound)
        {
            droppingBacklog = true;
            xruns.fetch_add (1);
        }
        if (droppingBacklog)
        {
            while (readable > 0)
            {
                const void* data = nullptr;
                size_t bytes = 0;
                if (pa_stream_peek (s, &data, &bytes) < 0 || bytes == 0)
                    break;
                pa_stream_drop (s);
                readConsumed += (int) (bytes / frameBytes);
                readable -= juce::jmin (readable, bytes);
            }
            if (readAge - readConsumed <= bound / 2)
                droppingBacklog = false;
        }
        while (readable > 0)
        {
            // Duplex input only goes into the ring; the callback runs for the output.
            if (! duplex && blocksThisTurn >= maxBlocksPerTurn)
            {
                if (readMore != nullptr)
                    pa_context_rttime_restart (connection->context, readMore, pa_rtclock_now());
                break;
            }
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek (s, &data, &bytes) < 0 || bytes == 0)
                break;
            if (data == nullptr)
                xruns.fetch_add (1); // a hole: the server lost data; play it as silence
            handleInput (static_cast<const float*> (data), (int) (bytes / frameBytes));
            pa_stream_drop (s);
            readable -= juce::jmin (readable, bytes);
        }
        if (duplex)
            updateLatency (s, 0);
    }

    /** A snapshot of one stream, unless one is under way. Loop thread. */
    void askTiming (int slot)
    {
        auto* s = slot == 0 ? recordStream : playStream;
        if (s == nullptr || timingAsked[slot] || pa_stream_get_state (s) != PA_STREAM_READY)
            return;
        if (auto* op = pa_stream_update_timing_info (s, &PulseAudioIODevice::onTimingAnswered, this))
        {
            timingAsked[slot] = true;
            pa_operation_unref (op);
        }
    }

    static void onTimingAnswered (pa_stream* s, int, void* userData)
    {
        auto* self = static_cast<PulseAudioIODevice*> (userData);
        self->timingAsked[s == self->recordStream ? 0 : 1] = false;
    }

    /** The streams' next snapshots (timingSnapshotSeconds). Loop thread. */
    static void onTimingTick (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userData)
    {
        auto* self = static_cast<PulseAudioIODevice*> (userData);
        self->askTiming (0);
        self->askTiming (1);
        self->armTimingTick();
    }

    /** The streams' next snapshots, `timingSnapshotSeconds` from now. Loop thread. */
    void armTimingTick()
    {
        if (timingTick != nullptr)
            pa_context_rttime_restart (connection->context, timingTick, pa_rtclock_now() + (pa_usec_t) (timingSnapshotSeconds * 1.0e6));
    }

    static void onXrun (pa_stream*, void* userData)
    {
        static_cast<PulseAudioIODevice*> (userData)->xruns.fetch_add (1);
    }

    /** The output ran dry: the server played everything it held before the next block came.
        As the server's own sound-card sinks raise their watermark after an underrun and lower
        it again after a quiet time, the stream keeps a step more (`learnedSlack`, 256 samples
        at 48 kHz or a smaller block) up to `maxLearnedSlackSeconds`, and gives a step back
        after `pulse::learnedSlackQuietSeconds` without an underflow: a machine whose stalls go
        on keeps it while they do, one whose stall has passed gets its delay back.
        Asynchronous: the server answers on this thread later. */
    static void onUnderflow (pa_stream* s, void* userData)
    {
        auto* self = static_cast<PulseAudioIODevice*> (userData);
        self->xruns.fetch_add (1);
        // The stream has moved against the nominal rate on the server's side (timingSnapshotSeconds).
        if (self->onPipeWire.load (std::memory_order_relaxed))
            self->askTiming (1);
        auto& learned = self->learnedSlack;
        const auto block = learned.block;
        if (block == 0 || pa_rtclock_now() < self->lessonsFrom.load (std::memory_order_relaxed))
            return;
        self->holdLearnedSlack();
        if (learned.pending || learned.added + block > learned.limit)
            return;
        // The sink's share of tlength is no slack (connectStream): two steps more of tlength and
        // one more of minreq leave that share as it was and give the stream one step more.
        learned.pending = true;
        learned.added += block;
        self->playAttr.tlength += 2 * block;
        self->playAttr.minreq += block;
        if (auto* op = pa_stream_set_buffer_attr (s, &self->playAttr, &PulseAudioIODevice::onBufferAttrSet, self))
            pa_operation_unref (op);
        else
            learned.pending = false;
    }

    /** The slack the underflows added, in seconds: the engine's FIFO holds a delay that long
        more (`AdaptiveFifo::readyFor`) rather than taking it back as clock drift. */
    double learnedSlackSeconds() const
    {
        const auto frameBytes = (double) outChannels * sizeof (float);
        return frameBytes > 0.0 ? (double) learnedSlack.added / frameBytes / rate : 0.0;
    }

    /** Every underflow starts the quiet time again after which a learned step goes back. */
    void holdLearnedSlack()
    {
        if (learnedSlack.giveBack != nullptr)
            pa_context_rttime_restart (connection->context, learnedSlack.giveBack,
                                       pa_rtclock_now() + (pa_usec_t) (pulse::learnedSlackQuietSeconds * 1.0e6));
    }

    /** The quiet time has passed: one learned step goes back. Loop thread. */
    static void onGiveBack (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userData)
    {
        auto* self = static_cast<PulseAudioIODevice*> (userData);
        auto& learned = self->learnedSlack;
        if (learned.added == 0 || self->playStream == nullptr)
            return;
        if (learned.pending)
        {
            self->holdLearnedSlack();
            return;
        }
        learned.pending = true;
        learned.added -= learned.block;
        self->playAttr.tlength -= 2 * learned.block;
        self->playAttr.minreq -= learned.block;
        if (auto* op = pa_stream_set_buffer_attr (self->playStream, &self->playAttr, &PulseAudioIODevice::onBufferAttrSet, self))
            pa_operation_unref (op);
        else
            learned.pending = false;
        if (learned.added > 0)
            self->holdLearnedSlack();
    }

    static void onBufferAttrSet (pa_stream* s, int success, void* userData)
    {
        auto* self = static_cast<PulseAudioIODevice*> (userData);
        self->learnedSlack.pending = false;
        if (success != 0)
            if (const auto* actual = pa_stream_get_buffer_attr (s))
                self->configuredBytes[1] = actual->tlength;
    }

    static void onStreamState (pa_stream* s, void* userData)
    {
        auto* self = static_cast<PulseAudioIODevice*> (userData);
        const auto state = pa_stream_get_state (s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            if (self->isOpenFlag.load())
                self->streamFailed (pulse::text (pulse::deviceGoneText));
        self->connection->signal();
    }

    static void onServerInfo (pa_context*, const pa_server_info* info, void* userData)
    {
        auto* self = static_cast<PulseAudioIODevice*> (userData);
        // "PulseAudio (on PipeWire 0.3.65)"
        self->onPipeWire = info != nullptr && info->server_name != nullptr && std::strstr (info->server_name, "PipeWire") != nullptr;
        self->connection->signal();
    }

    static void onSuccess (pa_stream*, int, void* userData)
    {
        static_cast<PulseConnection*> (userData)->signal();
    }

    PulseEndpoint input, output;
    bool hasInput = false, hasOutput = false;
    const std::shared_ptr<PulseServerHealth> health;
    const juce::String threadName; ///< of the loop thread, which runs the callback

    std::unique_ptr<PulseConnection> connection;
    pa_stream* playStream = nullptr;
    pa_stream* recordStream = nullptr;

    double rate = 48000.0;
    int blockSize = 480;
    int inChannels = 0, outChannels = 0;
    juce::BigInteger activeInputs, activeOutputs;
    std::atomic<bool> onPipeWire { false }; ///< the server is PipeWire's pulse server (set on the loop thread, read in open())

    // Loop thread only (sized in open()).
    juce::AudioBuffer<float> inputBlock, outputBlock, duplexRing;
    std::vector<float> interleaved;
    std::vector<float*> inputPointers, outputPointers;
    int inputFill = 0, leftoverStart = 0, leftoverCount = 0;
    int ringRead = 0, ringWrite = 0, ringCount = 0;
    // The output's buffer sizes as last asked for, and the slack its underflows added (bytes).
    pa_buffer_attr playAttr {};
    struct LearnedSlack
    {
        uint32_t block = 0; ///< one step
        uint32_t added = 0, limit = 0; ///< slack added after underflows, and at most
        bool pending = false; ///< a request is under way
        pa_time_event* giveBack = nullptr; ///< when the next learned step goes back
    } learnedSlack;
    std::atomic<pa_usec_t> lessonsFrom { 0 }; ///< underflows before this (pa_rtclock_now) teach no slack
    double snapshotAt[2] { -1.0, -1.0 }; ///< hiResSeconds() of the server's last timing snapshot
    bool snapshotRuns[2] { false, false }; ///< that snapshot was taken while the stream ran
    int64_t recordStartIndex = 0; ///< bytes the record stream had delivered at the last start
    bool timingAsked[2] { false, false }; ///< a snapshot of the stream is asked for
    pa_time_event* timingTick = nullptr; ///< asks for the next snapshots (timingSnapshotSeconds; armed while running on PipeWire)
    bool droppingBacklog = false; ///< the record stream's backlog goes (maxRecordBacklogSeconds)
    int readAge = -1, readConsumed = 0; ///< frames, for the input latency block by block
    int blocksThisTurn = 0; ///< callbacks run for the record stream since the loop last went round (by `readMore`)
    pa_time_event* readMore = nullptr; ///< goes on with what waits after `maxBlocksPerTurn` (armed: once round the loop)
    juce::AudioIODeviceCallback* callback = nullptr; // written under the loop's lock
    std::atomic<PacedOutputCallback*> paced { nullptr }; ///< asked before each block (setPacedOutput)
    pa_time_event* retryWrite = nullptr; ///< asks for a block that was not ready again

    std::atomic<bool> isOpenFlag { false };
    bool isPlayingFlag = false; // message thread
    std::atomic<bool> failed { false };
    std::atomic<int> xruns { 0 };
    std::atomic<int> latencyFrames[2] { { -1 }, { -1 } };
    std::atomic<uint32_t> configuredBytes[2] { { 0 }, { 0 } };
    juce::CriticalSection errorLock;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE (PulseAudioIODevice)
};
} // namespace

juce::AudioIODevice* createPulseAudioIODevice (const juce::String& deviceName, const PulseEndpoint* outputEndpoint,
                                               const PulseEndpoint* inputEndpoint, std::shared_ptr<PulseServerHealth> health,
                                               const juce::String& threadName)
{
    return new PulseAudioIODevice (deviceName, outputEndpoint, inputEndpoint, std::move (health), threadName);
}

void setPacedOutput (juce::AudioIODevice* device, PacedOutputCallback* source)
{
    if (auto* d = dynamic_cast<PulseAudioIODevice*> (device))
        d->setPaced (source);
}

std::optional<juce::String> getPulseDeviceDescription (juce::AudioIODevice* device, bool asInput)
{
    if (auto* d = dynamic_cast<PulseAudioIODevice*> (device))
        return asInput ? d->getInputDescription() : d->getOutputDescription();
    return std::nullopt;
}
} // namespace tvx
