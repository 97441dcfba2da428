#include "app/platform/Endpoints.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tvx
{
namespace
{
const char* const noServerForSetting = endpointsNoServerMessage;
const char* const settingFailed = endpointsSetFailedMessage;
const char* const listingFailed = endpointsListFailedMessage;
const char* const cableNotFound = endpointsCableNotFoundMessage;

// Every call gives up after this long, connection and requests together. A desktop server
// answers in milliseconds; two seconds also covers a busy PipeWire start.
constexpr auto callTimeOut = std::chrono::milliseconds (2000);

std::string lowerAscii (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return text;
}

//==============================================================================
/** One short conversation with the sound server on the calling thread: its own main loop and
    context, driven by prepare/poll/dispatch with a deadline, so a server that never answers
    (no socket, or a socket nobody serves) costs at most `callTimeOut`. */
class PulseCall
{
public:
    explicit PulseCall (ServerCallCancel* cancelToken = nullptr)
        : deadline (std::chrono::steady_clock::now() + callTimeOut), cancel (cancelToken)
    {
        loop = pa_mainloop_new();
        if (loop != nullptr)
            context = pa_context_new (pa_mainloop_get_api (loop), "Tessavox Pro");
        if (cancel != nullptr && loop != nullptr)
            cancel->attach (loop);
    }

    ~PulseCall()
    {
        if (cancel != nullptr)
            cancel->detach(); // before the loop it could wake is freed
        if (context != nullptr)
        {
            pa_context_disconnect (context);
            pa_context_unref (context);
        }
        if (loop != nullptr)
            pa_mainloop_free (loop);
    }

    PulseCall (const PulseCall&) = delete;
    PulseCall& operator= (const PulseCall&) = delete;

    /** True once the context is ready. Never starts a server. */
    bool connect()
    {
        if (context == nullptr)
            return false;
        if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;

        iterateUntil ([this]
                      {
                          const auto state = pa_context_get_state (context);
                          return state == PA_CONTEXT_READY || ! PA_CONTEXT_IS_GOOD (state); });
        return pa_context_get_state (context) == PA_CONTEXT_READY;
    }

    /** Runs an operation to its end; false when it failed to start, the connection broke, the
        deadline passed or, unless `pastCancel`, the call was cancelled (the operation is then
        cancelled). `pastCancel`: a request the server already has is waited for also after a
        cancel, for its answer (within the deadline). */
    bool run (pa_operation* operation, bool pastCancel = false)
    {
        if (operation == nullptr)
            return false;

        const bool finished = iterateUntil ([this, operation]
                                            { return pa_operation_get_state (operation) != PA_OPERATION_RUNNING
                                                     || ! PA_CONTEXT_IS_GOOD (pa_context_get_state (context)); },
                                            pastCancel)
                              && pa_operation_get_state (operation) == PA_OPERATION_DONE;
        if (pa_operation_get_state (operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel (operation);
        pa_operation_unref (operation);
        return finished;
    }

    /** A fresh time budget for a second step of the same call. */
    void restartDeadline() { deadline = std::chrono::steady_clock::now() + callTimeOut; }

    /** True once another thread has cancelled the call: no further request is sent. */
    bool cancelled() const { return cancel != nullptr && cancel->cancelled(); }

    pa_context* context = nullptr;

private:
    template <typename Condition>
    bool iterateUntil (Condition done, bool pastCancel = false)
    {
        while (! done())
        {
            // A cancel() between this look and the poll below makes the poll return at once
            // (pa_mainloop_wakeup), so the loop never sleeps past it.
            if (cancelled() && ! pastCancel)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            if (pa_mainloop_prepare (loop, (int) left) < 0 || pa_mainloop_poll (loop) < 0 || pa_mainloop_dispatch (loop) < 0)
                return false;
        }
        return true;
    }

    pa_mainloop* loop = nullptr;
    std::chrono::steady_clock::time_point deadline;
    ServerCallCancel* const cancel;
};

//==============================================================================
struct SourceList
{
    std::vector<CaptureEndpoint> endpoints;
    bool complete = false;
};

void onSourceInfo (pa_context*, const pa_source_info* info, int eol, void* userData)
{
    auto* list = static_cast<SourceList*> (userData);
    if (eol != 0)
    {
        list->complete = eol > 0;
        return;
    }
    // A monitor repeats what a sink plays; it is no recording device of its own.
    if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX && info->name != nullptr)
        list->endpoints.push_back ({ info->name, info->description != nullptr ? info->description : "" });
}

bool readCaptureEndpoints (PulseCall& call, std::vector<CaptureEndpoint>& result)
{
    SourceList list;
    if (! call.run (pa_context_get_source_info_list (call.context, &onSourceInfo, &list)) || ! list.complete)
        return false;
    result = std::move (list.endpoints);
    return true;
}

void onServerInfo (pa_context*, const pa_server_info* info, void* userData)
{
    if (info != nullptr && info->default_source_name != nullptr)
        *static_cast<std::string*> (userData) = info->default_source_name;
}

std::string readDefaultSourceName (PulseCall& call)
{
    std::string name;
    if (! call.run (pa_context_get_server_info (call.context, &onServerInfo, &name)))
        return {};
    return name;
}

struct SourceDescription
{
    std::string text;
    bool found = false;
};

void onOneSource (pa_context*, const pa_source_info* info, int eol, void* userData)
{
    auto* result = static_cast<SourceDescription*> (userData);
    if (eol == 0 && info != nullptr)
    {
        result->found = true;
        result->text = info->description != nullptr ? info->description : "";
    }
}

void onSuccess (pa_context*, int success, void* userData)
{
    *static_cast<bool*> (userData) = success != 0;
}

std::string setDefaultSourceOn (PulseCall& call, const std::string& name)
{
    if (name.empty())
        return settingFailed;

    bool succeeded = false;
    if (! call.run (pa_context_set_default_source (call.context, name.c_str(), &onSuccess, &succeeded)) || ! succeeded)
        return settingFailed;
    return {};
}

//==============================================================================
/** A sink or source as the cable pair logic sees it. */
struct Endpoint
{
    std::string name, description;
    bool ours = false; ///< carries the program's own property
    uint32_t module = PA_INVALID_INDEX; ///< the module that made it
};

struct EndpointList
{
    std::vector<Endpoint> items;
    bool complete = false;
};

template <typename Info>
void addEndpoint (const Info* info, int eol, void* userData)
{
    auto* list = static_cast<EndpointList*> (userData);
    if (eol != 0)
    {
        list->complete = eol > 0;
        return;
    }
    if (info == nullptr || info->name == nullptr)
        return;
    const char* marker = info->proplist != nullptr ? pa_proplist_gets (info->proplist, cableMarkerProperty) : nullptr;
    list->items.push_back ({ info->name, info->description != nullptr ? info->description : "", marker != nullptr && std::strcmp (marker, "1") == 0, info->owner_module });
}

void onSinkInfo (pa_context*, const pa_sink_info* info, int eol, void* userData) { addEndpoint (info, eol, userData); }

void onAnySourceInfo (pa_context*, const pa_source_info* info, int eol, void* userData)
{
    // Monitors repeat a sink; never part of the pair.
    if (eol == 0 && info != nullptr && info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    addEndpoint (info, eol, userData);
}

bool readSinks (PulseCall& call, std::vector<Endpoint>& result)
{
    EndpointList list;
    if (! call.run (pa_context_get_sink_info_list (call.context, &onSinkInfo, &list)) || ! list.complete)
        return false;
    result = std::move (list.items);
    return true;
}

bool readSources (PulseCall& call, std::vector<Endpoint>& result)
{
    EndpointList list;
    if (! call.run (pa_context_get_source_info_list (call.context, &onAnySourceInfo, &list)) || ! list.complete)
        return false;
    result = std::move (list.items);
    return true;
}

struct Module
{
    uint32_t index;
    std::string name, argument;
};

struct ModuleList
{
    std::vector<Module> modules;
    bool complete = false;
};

void onModuleInfo (pa_context*, const pa_module_info* info, int eol, void* userData)
{
    auto* list = static_cast<ModuleList*> (userData);
    if (eol != 0)
    {
        list->complete = eol > 0;
        return;
    }
    if (info != nullptr && info->name != nullptr)
        list->modules.push_back ({ info->index, info->name, info->argument != nullptr ? info->argument : "" });
}

void onModuleLoaded (pa_context*, uint32_t index, void* userData)
{
    *static_cast<uint32_t*> (userData) = index;
}

/** Loads a module and notes its index in `made`. Not sent once the call is cancelled; once
    sent, the server carries it out whatever happens here, so its answer is waited for also
    after a cancel: the module it made is in `made` then, for unloadMade. */
bool loadModule (PulseCall& call, const char* name, const char* arguments, std::vector<uint32_t>& made)
{
    if (call.cancelled())
        return false;
    uint32_t index = PA_INVALID_INDEX;
    call.run (pa_context_load_module (call.context, name, arguments, &onModuleLoaded, &index), true);
    if (index != PA_INVALID_INDEX)
        made.push_back (index);
    return index != PA_INVALID_INDEX && ! call.cancelled();
}

/** A cancelled call takes back what it made: the user switched off while a load was on its way
    (and is perhaps removing the pair right now), so nothing may stay that was made after that.
    Only the modules of this call, by their indices, the recording side first; never another's. */
void unloadMade (PulseCall& call, std::vector<uint32_t>& made)
{
    for (auto it = made.rbegin(); it != made.rend(); ++it)
    {
        bool done = false;
        call.restartDeadline();
        call.run (pa_context_unload_module (call.context, *it, &onSuccess, &done), true);
    }
    made.clear();
}

bool isCableSink (const Endpoint& sink)
{
    return sink.name == cableSinkName || lowerAscii (sink.description) == lowerAscii (cableSinkDescription);
}

bool isCableSource (const Endpoint& source)
{
    return source.name == cableSourceName || lowerAscii (source.description) == lowerAscii (cableSourceDescription);
}

/** Unloads the program's own remap modules (their arguments carry the property): what is left
    of a pair whose sink went away. */
bool unloadOrphanedSources (PulseCall& call)
{
    ModuleList list;
    call.restartDeadline();
    if (! call.run (pa_context_get_module_info_list (call.context, &onModuleInfo, &list)) || ! list.complete)
        return false;

    const auto marker = std::string (cableMarkerProperty) + "=1";
    for (const auto& module : list.modules)
    {
        if (module.name != "module-remap-source" || module.argument.find (marker) == std::string::npos
            || module.argument.find (std::string ("source_name=") + cableSourceName) == std::string::npos)
            continue;
        bool done = false;
        call.restartDeadline();
        if (call.cancelled() || ! call.run (pa_context_unload_module (call.context, module.index, &onSuccess, &done)) || ! done)
            return false;
    }
    return true;
}

const std::string cableSinkArguments = std::string ("sink_name=") + cableSinkName + " rate=48000 sink_properties='device.description=\""
                                       + cableSinkDescription + "\" " + cableMarkerProperty + "=1'";
const std::string cableSourceArguments = std::string ("master=") + cableSinkName + ".monitor source_name=" + cableSourceName
                                         + " rate=48000 source_properties='device.description=\"" + cableSourceDescription + "\" "
                                         + cableMarkerProperty + "=1'";

/** The pair logic of both entry points. With `leaveOthersAlone`, a cable half that the program
    did not make (no property) means the user keeps a pair of their own: nothing is touched. */
CablePairState makePair (bool leaveOthersAlone, ServerCallCancel* cancel = nullptr)
{
    PulseCall call (cancel);
    std::vector<Endpoint> sinks, sources;
    if (! call.connect() || ! readSinks (call, sinks) || ! readSources (call, sources))
        return CablePairState::noServer;

    const auto sink = std::find_if (sinks.begin(), sinks.end(), isCableSink);
    const auto source = std::find_if (sources.begin(), sources.end(), isCableSource);
    const bool haveSink = sink != sinks.end();
    const bool haveSource = source != sources.end();

    if (leaveOthersAlone && ((haveSink && ! sink->ours) || (haveSource && ! source->ours)))
        return CablePairState::userPair;
    if (haveSink && haveSource)
        return CablePairState::present;

    // A recording side of ours without its sink: PipeWire keeps it and links it to the
    // speakers' monitor, so the virtual microphone would carry whatever the speakers play.
    // It goes before the pair is made again (a foreign one is never touched).
    bool sourceStays = haveSource;
    if (haveSource && ! haveSink && source->ours)
    {
        if (! unloadOrphanedSources (call))
            return CablePairState::failed;
        sourceStays = false;
    }

    // Only the missing half is added, so a second click (or a half-made pair) does not fail on
    // the name already being taken and does not stack duplicate devices. 48000 Hz, the rate
    // the engine runs at, instead of the server's default (often 44100 Hz).
    std::vector<uint32_t> made;
    call.restartDeadline();
    bool ok = haveSink || loadModule (call, "module-null-sink", cableSinkArguments.c_str(), made);

    call.restartDeadline();
    ok = ok && (sourceStays || loadModule (call, "module-remap-source", cableSourceArguments.c_str(), made));

    if (call.cancelled())
    {
        unloadMade (call, made);
        return CablePairState::failed;
    }
    return ok ? CablePairState::created : CablePairState::failed;
}

/** Unloads the modules that made the program's own cable halves (the recording side first, so
    PipeWire never relinks it to the speakers' monitor in between). A half without the property
    is the user's and stays. */
CableRemoval unloadOwnPair (ServerCallCancel* cancel)
{
    PulseCall call (cancel);
    std::vector<Endpoint> sinks, sources;
    if (! call.connect() || ! readSinks (call, sinks) || ! readSources (call, sources))
        return CableRemoval::noServer;

    std::vector<uint32_t> modules;
    bool foreign = false;
    auto note = [&] (const Endpoint& half)
    {
        if (half.ours)
            modules.push_back (half.module);
        else
            foreign = true;
    };
    for (const auto& source : sources)
        if (isCableSource (source))
            note (source);
    for (const auto& sink : sinks)
        if (isCableSink (sink))
            note (sink);
    if (modules.empty())
        return foreign ? CableRemoval::noneOfOurs : CableRemoval::removed;

    for (const auto module : modules)
    {
        // A device no module made (or whose module was just unloaded with another) cannot be
        // unloaded on its own.
        if (module == PA_INVALID_INDEX)
            return CableRemoval::failed;
        bool done = false;
        call.restartDeadline();
        if (! call.run (pa_context_unload_module (call.context, module, &onSuccess, &done)) || ! done)
            return CableRemoval::failed;
    }
    return CableRemoval::removed;
}
} // namespace

//==============================================================================
void ServerCallCancel::cancel()
{
    flag.store (true);
    const std::lock_guard<std::mutex> guard (lock);
    if (loop != nullptr)
        pa_mainloop_wakeup (static_cast<pa_mainloop*> (loop));
}

void ServerCallCancel::attach (void* mainLoop)
{
    const std::lock_guard<std::mutex> guard (lock);
    loop = mainLoop;
}

void ServerCallCancel::detach()
{
    const std::lock_guard<std::mutex> guard (lock);
    loop = nullptr;
}

//==============================================================================
std::vector<CaptureEndpoint> listCaptureEndpoints()
{
    PulseCall call;
    std::vector<CaptureEndpoint> endpoints;
    if (call.connect())
        readCaptureEndpoints (call, endpoints);
    return endpoints;
}

std::string getDefaultCaptureDeviceId (ServerCallCancel* cancel)
{
    PulseCall call (cancel);
    return call.connect() ? readDefaultSourceName (call) : std::string();
}

std::string getDefaultCaptureDeviceName (ServerCallCancel* cancel)
{
    PulseCall call (cancel);
    if (! call.connect())
        return {};

    const auto name = readDefaultSourceName (call);
    if (name.empty())
        return {};

    SourceDescription description;
    if (! call.run (pa_context_get_source_info_by_name (call.context, name.c_str(), &onOneSource, &description)) || ! description.found)
        return {};
    return description.text;
}

std::string setDefaultCaptureDevice (const std::string& endpointId, ServerCallCancel* cancel)
{
    PulseCall call (cancel);
    if (! call.connect())
        return noServerForSetting;
    return setDefaultSourceOn (call, endpointId);
}

std::string setDefaultCaptureByName (const std::vector<std::string>& nameFragments, ServerCallCancel* cancel)
{
    PulseCall call (cancel);
    std::vector<CaptureEndpoint> endpoints;
    if (! call.connect() || ! readCaptureEndpoints (call, endpoints))
        return listingFailed;

    std::vector<std::string> fragments;
    for (const auto& fragment : nameFragments)
        fragments.push_back (lowerAscii (fragment));

    // The server's order decides: the first source that matches any fragment wins, even when
    // a later source would match an earlier fragment.
    for (const auto& endpoint : endpoints)
    {
        const auto description = lowerAscii (endpoint.friendlyName);
        for (const auto& fragment : fragments)
        {
            if (description.find (fragment) != std::string::npos)
            {
                call.restartDeadline();
                return setDefaultSourceOn (call, endpoint.id);
            }
        }
    }
    return cableNotFound;
}

//==============================================================================
CablePairState makeCablePair (ServerCallCancel* cancel) { return makePair (false, cancel); }

std::string createCablePair (ServerCallCancel* cancel)
{
    switch (makeCablePair (cancel))
    {
        case CablePairState::noServer:
            return cablePairNoServerMessage;
        case CablePairState::failed:
            return cablePairFailedMessage;
        default:
            return {};
    }
}

CablePairState keepCablePair (ServerCallCancel* cancel) { return makePair (true, cancel); }

CableRemoval removeCablePair (ServerCallCancel* cancel) { return unloadOwnPair (cancel); }

bool cableSinkExists()
{
    PulseCall call;
    std::vector<Endpoint> sinks;
    if (! call.connect() || ! readSinks (call, sinks))
        return false;
    return std::any_of (sinks.begin(), sinks.end(), isCableSink);
}
} // namespace tvx
