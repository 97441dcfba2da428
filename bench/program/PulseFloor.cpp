// The floor under the live engine's device threads: a bare libpulse client that records a source
// and plays a sink the way the engine's PulseAudio devices do (each on a connection and threaded
// main loop of its own, float samples, the same buffer sizes and stream flags), and does nothing
// else: the recorded samples go through a small ring to the playback side, no chain, no FIFO
// logic, no JUCE. What its two threads cost is what libpulse costs per block; the engine's
// threads cost that plus the chain plus their own work. bench/program/idle_cpu.sh runs it on the
// same test bed after the program and prints both.
//
// The output learns slack as the engine's cable stream does: after an underflow it keeps a
// step more (256 samples at 48 kHz or a smaller block; two more of tlength, one more of minreq),
// up to 12 ms more in all, and gives a step back after 20 s without one. The engine's cable ran
// with it on the test beds (its requests come a block or two at a time, about 130 a second at
// 256 samples on PulseAudio, where the starting sizes had 325); without it this client would
// count wake-ups the engine does not have.
//
// Usage: tvx_pulse_floor --source=NAME --sink=NAME [--block=256] [--rate=48000] [--seconds=60]
//                        [--slack-ms=20] [--no-timing] [--no-realtime]
//   NAME       the server's own name of the source and the sink (pactl list short sources/sinks)
//   --block    frames per block, as the program's block size setting
//   --slack-ms on PipeWire, the slack the output stream starts with beyond its quantum (the
//              engine's is 20 ms): what a bare client needs there to ride the bed's stalls
//   --no-timing without automatic timing updates (the engine asks for them, for its latency)
//   --no-realtime  the loop threads keep the normal scheduling; without it each asks for
//              SCHED_FIFO 5 in its first callback, as the engine has its device threads given
//              where RLIMIT_RTPRIO or root allows it (TVX_NO_REALTIME=1 does the same as the
//              option, as for the program). A real-time thread runs at each message from the
//              server at once, where a normal one may take two in one wake-up.
// Exit 0 after the time, 1 when the server or a stream fails, 2 on bad arguments. It prints the
// sizes the server granted and the underflows and overflows it saw.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Options
{
    std::string source, sink;
    int block = 256;
    int rate = 48000;
    int seconds = 60;
    int slackMs = 20; // the engine's PipeWire cable stream's
    bool timing = true;
    bool realtime = true;
};

bool parseInt (const char* text, int low, int high, int& out)
{
    char* end = nullptr;
    const long value = std::strtol (text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high)
        return false;
    out = (int) value;
    return true;
}

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto eq = arg.find ('=');
        const auto key = arg.substr (0, eq);
        const char* value = eq == std::string::npos ? nullptr : argv[i] + eq + 1;
        bool ok = true;
        if (key == "--source" && value != nullptr)
            o.source = value;
        else if (key == "--sink" && value != nullptr)
            o.sink = value;
        else if (key == "--block" && value != nullptr)
            ok = parseInt (value, 16, 4096, o.block);
        else if (key == "--rate" && value != nullptr)
            ok = parseInt (value, 8000, 192000, o.rate);
        else if (key == "--seconds" && value != nullptr)
            ok = parseInt (value, 1, 86400, o.seconds);
        else if (key == "--slack-ms" && value != nullptr)
            ok = parseInt (value, 0, 1000, o.slackMs);
        else if (arg == "--no-timing")
            o.timing = false;
        else if (arg == "--no-realtime")
            o.realtime = false;
        else
            ok = false;
        if (! ok)
            return false;
    }
    return ! o.source.empty() && ! o.sink.empty();
}

/** Mono samples from the record thread to the playback thread; one writer, one reader. */
class Ring
{
public:
    explicit Ring (size_t frames)
        : data (frames) {}

    void push (const float* samples, size_t count, size_t stride)
    {
        auto w = writeIndex.load (std::memory_order_relaxed);
        const auto r = readIndex.load (std::memory_order_acquire);
        for (size_t i = 0; i < count && w - r < data.size(); ++i, ++w)
            data[w % data.size()] = samples != nullptr ? samples[i * stride] : 0.0f;
        writeIndex.store (w, std::memory_order_release);
    }

    /** Fills `frames` frames of `channels` channels; silence where the ring is short. */
    void pop (float* out, size_t frames, size_t channels)
    {
        auto r = readIndex.load (std::memory_order_relaxed);
        const auto w = writeIndex.load (std::memory_order_acquire);
        for (size_t i = 0; i < frames; ++i)
        {
            const float sample = r < w ? data[r++ % data.size()] : 0.0f;
            std::fill (out + i * channels, out + (i + 1) * channels, sample);
        }
        readIndex.store (r, std::memory_order_release);
    }

private:
    std::vector<float> data;
    std::atomic<size_t> writeIndex { 0 }, readIndex { 0 };
};

/** One connection with its loop, as each of the engine's devices has. */
struct Side
{
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    int channels = 0;
    bool onPipeWire = false;
    bool answered = false;
    bool wantRealtime = false; ///< loop thread: asked for once, in the first callback
    pa_buffer_attr playAttr {}; ///< playback: as last asked for
    uint32_t slackBlock = 0, slackAdded = 0, slackLimit = 0; ///< playback: bytes
    bool slackPending = false;
    pa_time_event* giveBack = nullptr; ///< playback: a learned step goes back when it is due
    std::atomic<int> xruns { 0 };
    std::atomic<int> realtimeGranted { -1 }; ///< -1 not asked, 0 refused, 1 granted
    Ring* ring = nullptr;
};

/** Loop thread, once: SCHED_FIFO 5 for this thread, as the engine asks for its device threads. */
void becomeRealtime (Side& side)
{
    if (! side.wantRealtime)
        return;
    side.wantRealtime = false;
    sched_param param {};
    param.sched_priority = 5;
    side.realtimeGranted = sched_setscheduler (0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ? 1 : 0;
}

/** Waits, lock held, for `done` or the time-out: this tool must end against a server that
    stopped answering, too. */
template <typename Done>
bool waitFor (Side& side, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pa_threaded_mainloop_unlock (side.loop);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        pa_threaded_mainloop_lock (side.loop);
    }
    return true;
}

bool connect (Side& side, const char* threadName)
{
    side.loop = pa_threaded_mainloop_new();
    if (side.loop == nullptr)
        return false;
    pa_threaded_mainloop_set_name (side.loop, threadName);
    side.context = pa_context_new (pa_threaded_mainloop_get_api (side.loop), "tvx_pulse_floor");
    if (side.context == nullptr || pa_threaded_mainloop_start (side.loop) < 0)
        return false;

    pa_threaded_mainloop_lock (side.loop);
    bool ok = pa_context_connect (side.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0
              && waitFor (side, [&side]
                          { return ! PA_CONTEXT_IS_GOOD (pa_context_get_state (side.context))
                                   || pa_context_get_state (side.context) == PA_CONTEXT_READY; })
              && pa_context_get_state (side.context) == PA_CONTEXT_READY;
    if (ok)
    {
        side.answered = false;
        auto* op = pa_context_get_server_info (
            side.context, [] (pa_context*, const pa_server_info* info, void* userData)
            {
                auto* s = static_cast<Side*> (userData);
                s->onPipeWire = info != nullptr && info->server_name != nullptr && std::strstr (info->server_name, "PipeWire") != nullptr;
                s->answered = true; },
            &side);
        ok = op != nullptr && waitFor (side, [&side]
                                       { return side.answered; });
        if (op != nullptr)
            pa_operation_unref (op);
    }
    pa_threaded_mainloop_unlock (side.loop);
    return ok;
}

/** A source's or sink's channel count, from its info. */
template <typename Info>
void onEndpointInfo (pa_context*, const Info* info, int eol, void* userData)
{
    auto* side = static_cast<Side*> (userData);
    if (eol == 0 && info != nullptr)
        side->channels = info->sample_spec.channels;
    else
        side->answered = true;
}

bool channelsOf (Side& side, const std::string& name, bool source)
{
    pa_threaded_mainloop_lock (side.loop);
    side.answered = false;
    side.channels = 0;
    auto* op = source ? pa_context_get_source_info_by_name (side.context, name.c_str(), &onEndpointInfo<pa_source_info>, &side)
                      : pa_context_get_sink_info_by_name (side.context, name.c_str(), &onEndpointInfo<pa_sink_info>, &side);
    const bool ok = op != nullptr && waitFor (side, [&side]
                                              { return side.answered; });
    if (op != nullptr)
        pa_operation_unref (op);
    pa_threaded_mainloop_unlock (side.loop);
    // As the engine: at most 8 channels.
    side.channels = std::min (side.channels, 8);
    return ok && side.channels > 0;
}

void onRead (pa_stream* s, size_t readable, void* userData)
{
    auto& side = *static_cast<Side*> (userData);
    becomeRealtime (side);
    const auto frameBytes = (size_t) side.channels * sizeof (float);
    while (readable > 0)
    {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek (s, &data, &bytes) < 0 || bytes == 0)
            break;
        side.ring->push (static_cast<const float*> (data), bytes / frameBytes, (size_t) side.channels);
        pa_stream_drop (s);
        readable -= std::min (readable, bytes);
    }
}

void onWrite (pa_stream* s, size_t bytes, void* userData)
{
    auto& side = *static_cast<Side*> (userData);
    becomeRealtime (side);
    const auto frameBytes = (size_t) side.channels * sizeof (float);
    auto frames = bytes / frameBytes;
    while (frames > 0)
    {
        void* buffer = nullptr;
        auto size = frames * frameBytes;
        if (pa_stream_begin_write (s, &buffer, &size) < 0 || buffer == nullptr || size < frameBytes)
            break;
        const auto count = std::min (frames, size / frameBytes);
        side.ring->pop (static_cast<float*> (buffer), count, (size_t) side.channels);
        pa_stream_write (s, buffer, count * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        frames -= count;
    }
}

void onXrun (pa_stream*, void* userData) { static_cast<Side*> (userData)->xruns.fetch_add (1); }

constexpr double quietSeconds = 20.0; ///< without an underflow before a learned step goes back

void restartIn (Side& side, pa_time_event* event, double seconds)
{
    if (event != nullptr)
        pa_context_rttime_restart (side.context, event, pa_rtclock_now() + (pa_usec_t) (seconds * 1.0e6));
}

/** Asks for the output's sizes with one step more (`up`) or less. Loop thread. */
bool step (pa_stream* s, Side& side, bool up)
{
    if (side.slackPending)
        return false;
    const auto sign = up ? 1 : -1;
    side.slackPending = true;
    side.slackAdded += (uint32_t) sign * side.slackBlock;
    side.playAttr.tlength += (uint32_t) (2 * sign) * side.slackBlock;
    side.playAttr.minreq += (uint32_t) sign * side.slackBlock;
    if (auto* op = pa_stream_set_buffer_attr (
            s, &side.playAttr, [] (pa_stream*, int, void* u)
            { static_cast<Side*> (u)->slackPending = false; },
            &side))
        pa_operation_unref (op);
    else
        side.slackPending = false;
    return true;
}

/** One step more after an underflow, as the engine's output does (see the top). */
void onUnderflow (pa_stream* s, void* userData)
{
    auto& side = *static_cast<Side*> (userData);
    side.xruns.fetch_add (1);
    restartIn (side, side.giveBack, quietSeconds);
    if (side.slackAdded + side.slackBlock <= side.slackLimit)
        step (s, side, true);
}

/** The quiet time has passed: a learned step goes back. Loop thread. */
void onGiveBack (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userData)
{
    auto& side = *static_cast<Side*> (userData);
    if (side.slackAdded == 0)
        return;
    if (! step (side.stream, side, false))
    {
        restartIn (side, side.giveBack, quietSeconds);
        return;
    }
    if (side.slackAdded > 0)
        restartIn (side, side.giveBack, quietSeconds);
}

/** The buffer sizes the engine's device asks for at this block size, on either server. */
pa_buffer_attr attributesFor (const Side& side, const Options& o, bool record)
{
    const auto frameBytes = (uint32_t) (side.channels * (int) sizeof (float));
    const auto block = (uint32_t) o.block;
    const auto slack = (uint32_t) std::ceil (o.rate * o.slackMs / 1000.0); // PipeWire's
    const auto pulseAhead = (uint32_t) std::ceil (o.rate * 0.020); // what PulseAudio's streams hold ahead of a block
    const auto smallestMinreq = (uint32_t) std::ceil (o.rate * 256.0 / 48000.0);
    pa_buffer_attr attr;
    attr.maxlength = attr.prebuf = attr.minreq = attr.tlength = attr.fragsize = (uint32_t) -1;
    if (side.onPipeWire)
    {
        uint32_t quantum = 1;
        while (quantum * 2 <= block)
            quantum *= 2;
        const auto halfSlack = std::max ((std::max (quantum, slack) + 1) / 2, smallestMinreq);
        if (record)
            attr.fragsize = quantum * frameBytes;
        else
        {
            attr.tlength = (2 * quantum + 2 * halfSlack) * frameBytes;
            attr.minreq = halfSlack * frameBytes;
        }
    }
    else if (record)
        attr.fragsize = block * frameBytes;
    else
    {
        attr.minreq = std::max (block, pulseAhead) * frameBytes;
        attr.tlength = 2 * attr.minreq;
    }
    // It plays once its buffer is full, at the start and after running dry.
    if (! record)
        attr.prebuf = attr.tlength;
    return attr;
}

bool openStream (Side& side, const Options& o, bool record)
{
    pa_threaded_mainloop_lock (side.loop);
    pa_sample_spec spec { PA_SAMPLE_FLOAT32LE, (uint32_t) o.rate, (uint8_t) side.channels };
    pa_channel_map map;
    pa_channel_map_init_extend (&map, (unsigned) side.channels, PA_CHANNEL_MAP_DEFAULT);
    side.stream = pa_stream_new (side.context, record ? "floor input" : "floor output", &spec, &map);
    bool ok = side.stream != nullptr;
    if (ok)
    {
        auto attr = attributesFor (side, o, record);
        auto flags = (pa_stream_flags_t) (PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (o.timing)
            flags = (pa_stream_flags_t) (flags | PA_STREAM_AUTO_TIMING_UPDATE);
        if (record)
        {
            pa_stream_set_read_callback (side.stream, &onRead, &side);
            pa_stream_set_overflow_callback (side.stream, &onXrun, &side);
            ok = pa_stream_connect_record (side.stream, o.source.c_str(), &attr, flags) >= 0;
        }
        else
        {
            side.playAttr = attr;
            const auto step = std::min ((uint32_t) o.block, (uint32_t) std::ceil (o.rate * 256.0 / 48000.0));
            side.slackBlock = step * (uint32_t) side.channels * (uint32_t) sizeof (float);
            side.slackLimit = (uint32_t) std::ceil (o.rate * 0.012) * (uint32_t) side.channels * (uint32_t) sizeof (float);
            pa_stream_set_write_callback (side.stream, &onWrite, &side);
            pa_stream_set_underflow_callback (side.stream, &onUnderflow, &side);
            ok = pa_stream_connect_playback (side.stream, o.sink.c_str(), &attr, flags, nullptr, nullptr) >= 0;
        }
        auto* stream = side.stream;
        ok = ok && waitFor (side, [stream]
                            { return pa_stream_get_state (stream) != PA_STREAM_CREATING; })
             && pa_stream_get_state (stream) == PA_STREAM_READY;
        if (ok && ! record)
            side.giveBack = pa_context_rttime_new (side.context, PA_USEC_INVALID, &onGiveBack, &side);
        if (ok)
            if (const auto* granted = pa_stream_get_buffer_attr (stream))
            {
                const auto frameBytes = (uint32_t) side.channels * (uint32_t) sizeof (float);
                if (record)
                    std::printf ("record: %d channel(s), fragsize %u frames\n", side.channels, granted->fragsize / frameBytes);
                else
                    std::printf ("play: %d channel(s), tlength %u, minreq %u, prebuf %u frames\n", side.channels,
                                 granted->tlength / frameBytes, granted->minreq / frameBytes, granted->prebuf / frameBytes);
            }
    }
    pa_threaded_mainloop_unlock (side.loop);
    return ok;
}

void close (Side& side)
{
    if (side.loop == nullptr)
        return;
    pa_threaded_mainloop_lock (side.loop);
    if (side.giveBack != nullptr)
    {
        pa_threaded_mainloop_get_api (side.loop)->time_free (side.giveBack);
        side.giveBack = nullptr;
    }
    if (side.stream != nullptr)
    {
        pa_stream_set_read_callback (side.stream, nullptr, nullptr);
        pa_stream_set_write_callback (side.stream, nullptr, nullptr);
        pa_stream_disconnect (side.stream);
        pa_stream_unref (side.stream);
    }
    if (side.context != nullptr)
    {
        pa_context_disconnect (side.context);
        pa_context_unref (side.context);
    }
    pa_threaded_mainloop_unlock (side.loop);
    pa_threaded_mainloop_stop (side.loop);
    pa_threaded_mainloop_free (side.loop);
    side.loop = nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
    {
        std::fprintf (stderr, "usage: %s --source=NAME --sink=NAME [--block=16..4096] [--rate=8000..192000] [--seconds=N] [--slack-ms=0..1000] [--no-timing] [--no-realtime]\n", argv[0]);
        return 2;
    }

    // A second of samples between the two sides is plenty: neither waits for the other.
    Ring ring ((size_t) o.rate);
    Side input, output;
    input.ring = output.ring = &ring;
    const char* noRealtime = std::getenv ("TVX_NO_REALTIME");
    input.wantRealtime = output.wantRealtime = o.realtime && ! (noRealtime != nullptr && std::strcmp (noRealtime, "1") == 0);

    // Thread names as short as Linux allows (15 bytes), so the measuring script tells them apart.
    const bool ok = connect (input, "floor record") && connect (output, "floor play") && channelsOf (input, o.source, true)
                    && channelsOf (output, o.sink, false) && openStream (output, o, false) && openStream (input, o, true);
    if (! ok)
    {
        std::fprintf (stderr, "tvx_pulse_floor: the server or a stream failed\n");
        close (input);
        close (output);
        return 1;
    }
    std::fflush (stdout);

    std::this_thread::sleep_for (std::chrono::seconds (o.seconds));
    auto realtimeText = [] (const Side& side)
    { return side.realtimeGranted == 1 ? "SCHED_FIFO 5" : side.realtimeGranted == 0 ? "refused"
                                                                                    : "not asked"; };
    const auto frameBytes = (uint32_t) output.channels * (uint32_t) sizeof (float);
    pa_threaded_mainloop_lock (output.loop); // the slack is the loop thread's
    const auto learned = output.slackAdded / frameBytes;
    pa_threaded_mainloop_unlock (output.loop);
    std::printf ("overflows %d, underflows %d (slack learned: %u frames); real-time record %s, play %s\n", input.xruns.load(),
                 output.xruns.load(), learned, realtimeText (input), realtimeText (output));
    close (input);
    close (output);
    return 0;
}
