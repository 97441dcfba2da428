#pragma once

// For the tests that change the private test bed of tests/support/pulse_testbed.sh (load or
// unload modules, move the defaults): a blocking libpulse client of the test's own, and a guard
// that puts the bed back as it found it when it goes out of scope, whether the test passed,
// failed an assertion or returned early. A retry (ctest --repeat until-pass) and every later
// test then start from the bed as it was started.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tvx::test
{
/** A blocking libpulse client, to look at and change the server independently of the code
    under test. Every call waits at most a few seconds for the server. */
class PulseServerProbe
{
public:
    struct Device
    {
        std::string name, description;
        bool monitor = false;
        uint32_t module = PA_INVALID_INDEX;
        uint32_t rate = 0;
        bool marked = false; ///< carries the program's own cable property ("tessavox.cable=1")
    };
    struct Module
    {
        uint32_t index = PA_INVALID_INDEX;
        std::string name, argument;
    };

    PulseServerProbe()
    {
        loop = pa_mainloop_new();
        context = pa_context_new (pa_mainloop_get_api (loop), "Tessavox test probe");
        if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        iterateUntil ([this]
                      { return pa_context_get_state (context) == PA_CONTEXT_READY || ! PA_CONTEXT_IS_GOOD (pa_context_get_state (context)); });
    }
    ~PulseServerProbe()
    {
        pa_context_disconnect (context);
        pa_context_unref (context);
        pa_mainloop_free (loop);
    }
    PulseServerProbe (const PulseServerProbe&) = delete;
    PulseServerProbe& operator= (const PulseServerProbe&) = delete;

    bool ready() const { return pa_context_get_state (context) == PA_CONTEXT_READY; }

    /** Every source, monitors included, in the server's order. */
    std::vector<Device> sources()
    {
        std::vector<Device> list;
        run (pa_context_get_source_info_list (
            context, [] (pa_context*, const pa_source_info* i, int eol, void* user)
            {
                if (eol == 0)
                    static_cast<std::vector<Device>*> (user)->push_back ({ i->name, i->description ? i->description : "", i->monitor_of_sink != PA_INVALID_INDEX,
                                                                           i->owner_module, i->sample_spec.rate, marked (i->proplist) }); },
            &list));
        return list;
    }

    std::vector<Device> sinks()
    {
        std::vector<Device> list;
        run (pa_context_get_sink_info_list (
            context, [] (pa_context*, const pa_sink_info* i, int eol, void* user)
            {
                if (eol == 0)
                    static_cast<std::vector<Device>*> (user)->push_back ({ i->name, i->description ? i->description : "", false, i->owner_module,
                                                                           i->sample_spec.rate, marked (i->proplist) }); },
            &list));
        return list;
    }

    /** Sources of that name (a server may have two after a botched re-creation) and whether
        each carries the program's property. */
    std::vector<bool> sourcesNamed (const std::string& name)
    {
        std::vector<bool> marks;
        for (const auto& s : sources())
            if (s.name == name)
                marks.push_back (s.marked);
        return marks;
    }

    /** The module that made a sink or source of that name, or PA_INVALID_INDEX. */
    uint32_t ownerOfSink (const std::string& name) { return find (sinks(), name).module; }
    uint32_t ownerOfSource (const std::string& name) { return find (sources(), name).module; }
    std::string sinkDescription (const std::string& name) { return find (sinks(), name).description; }
    std::string sourceDescription (const std::string& name) { return find (sources(), name).description; }

    std::vector<Module> modules()
    {
        std::vector<Module> list;
        run (pa_context_get_module_info_list (
            context, [] (pa_context*, const pa_module_info* i, int eol, void* user)
            {
                if (eol == 0)
                    static_cast<std::vector<Module>*> (user)->push_back ({ i->index, i->name, i->argument ? i->argument : "" }); },
            &list));
        return list;
    }

    void unload (uint32_t index)
    {
        run (pa_context_unload_module (
            context, index, [] (pa_context*, int, void*) {}, nullptr));
    }

    /** Loads a module; its index, or PA_INVALID_INDEX when the server refused it. */
    uint32_t load (const Module& module) { return load (module.name, module.argument); }
    uint32_t load (const std::string& name, const std::string& argument)
    {
        uint32_t index = PA_INVALID_INDEX;
        run (pa_context_load_module (
            context, name.c_str(), argument.c_str(), [] (pa_context*, uint32_t i, void* user)
            { *static_cast<uint32_t*> (user) = i; },
            &index));
        return index;
    }

    struct Defaults
    {
        std::string sink, source;
    };

    Defaults defaults()
    {
        Defaults d;
        run (pa_context_get_server_info (
            context, [] (pa_context*, const pa_server_info* i, void* user)
            {
                auto* d = static_cast<Defaults*> (user);
                d->sink = i->default_sink_name != nullptr ? i->default_sink_name : "";
                d->source = i->default_source_name != nullptr ? i->default_source_name : ""; },
            &d));
        return d;
    }

    void setDefaultSink (const std::string& name)
    {
        run (pa_context_set_default_sink (
            context, name.c_str(), [] (pa_context*, int, void*) {}, nullptr));
    }

    void setDefaultSource (const std::string& name)
    {
        run (pa_context_set_default_source (
            context, name.c_str(), [] (pa_context*, int, void*) {}, nullptr));
    }

private:
    static bool marked (const pa_proplist* properties)
    {
        const char* mark = properties != nullptr ? pa_proplist_gets (properties, "tessavox.cable") : nullptr;
        return mark != nullptr && std::string (mark) == "1";
    }

    static Device find (const std::vector<Device>& devices, const std::string& name)
    {
        for (const auto& d : devices)
            if (d.name == name)
                return d;
        return {};
    }

    template <typename Condition>
    void iterateUntil (Condition done)
    {
        for (int i = 0; i < 5000 && ! done(); ++i)
        {
            pa_mainloop_iterate (loop, 0, nullptr);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    void run (pa_operation* op)
    {
        if (op == nullptr)
            return;
        iterateUntil ([op]
                      { return pa_operation_get_state (op) != PA_OPERATION_RUNNING; });
        pa_operation_unref (op);
    }

    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
};

/** Notes the test bed's device modules and defaults when made; restore() (and the destructor)
    puts them back:
    - device modules the test added are unloaded (its own copy of a bed module too);
    - modules the test removed are loaded again with their arguments, in their old order (the
      others stay: a test may still have their devices open; the server may now list the
      re-made devices last);
    - a module that feeds on a removed or re-made device ("master=cable_in.monitor") is made
      again as well: PipeWire keeps a remapped source whose master went away and links it to
      the default sink's monitor instead, so "CABLE Output" would carry the speakers' sound;
    - the default sink and source are set back;
    then it waits until every device of the bed is there again. */
class TestBedGuard
{
public:
    TestBedGuard()
    {
        if (! probe.ready())
            return;
        for (const auto& m : probe.modules())
            if (isDeviceModule (m.name))
                bed.push_back (m);
        std::sort (bed.begin(), bed.end(), [] (const auto& a, const auto& b)
                   { return a.index < b.index; });
        defaults = probe.defaults();
        for (const auto& d : probe.sinks())
            sinkNames.insert (d.name);
        for (const auto& d : probe.sources())
            sourceNames.insert (d.name);
    }

    ~TestBedGuard() { restore(); }
    TestBedGuard (const TestBedGuard&) = delete;
    TestBedGuard& operator= (const TestBedGuard&) = delete;

    PulseServerProbe& server() { return probe; }

    /** Puts the bed back; true when every device and default is as it was. */
    bool restore()
    {
        if (! probe.ready())
            return false;

        // The bed's modules that are still the very ones it was started with stay; whatever
        // else makes devices goes, a test's own copy of a bed module included (its arguments
        // may differ).
        std::set<uint32_t> present;
        std::vector<uint32_t> added;
        for (const auto& m : probe.modules())
        {
            if (! isDeviceModule (m.name))
                continue;
            if (std::any_of (bed.begin(), bed.end(), [&] (const auto& b)
                             { return b.index == m.index && b.name == m.name && b.argument == m.argument; }))
                present.insert (m.index);
            else
                added.push_back (m.index);
        }
        std::sort (added.rbegin(), added.rend());
        for (auto index : added)
            probe.unload (index);

        // Gone, and, over and over, what feeds on a device that went.
        std::vector<bool> remake;
        for (const auto& m : bed)
            remake.push_back (present.count (m.index) == 0);
        for (bool grew = true; grew;)
        {
            grew = false;
            for (size_t i = 0; i < bed.size(); ++i)
            {
                const auto master = argumentValue (bed[i].argument, "master");
                for (size_t k = 0; k < bed.size() && ! remake[i] && ! master.empty(); ++k)
                    if (remake[k] && makes (bed[k], master))
                        remake[i] = grew = true;
            }
        }
        for (size_t i = bed.size(); i-- > 0;)
            if (remake[i] && present.count (bed[i].index) != 0)
                probe.unload (bed[i].index);
        for (size_t i = 0; i < bed.size(); ++i)
            if (remake[i])
                bed[i].index = probe.load (bed[i].name, bed[i].argument);

        // The devices come up a moment after the load on PipeWire; defaults need them there.
        bool complete = false;
        for (int i = 0; i < 100 && ! complete; ++i)
        {
            complete = containsAll (probe.sinks(), sinkNames) && containsAll (probe.sources(), sourceNames);
            if (! complete)
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        // Set both even when they already read right: on PipeWire the server reports the
        // default the session manager chose, not the one a client asked for. A test that made
        // "cable_out" the default and then lost it reads "test_mic" here, while the request
        // for "cable_out" stays noted; the re-made "cable_out" takes the default back a moment
        // later and the wait below gives up after 5 s (the cable pair test failed so in 1 of
        // 31 runs of the endpoint tests in a row on the PipeWire bed). Setting them notes the
        // bed's own choice instead.
        if (! defaults.sink.empty())
            probe.setDefaultSink (defaults.sink);
        if (! defaults.source.empty())
            probe.setDefaultSource (defaults.source);
        for (int i = 0; i < 100; ++i)
        {
            // A new connection each time: pipewire-pulse kept reporting a default to this
            // long-lived one that the server no longer had (for over 10 s, in 4 of 31 runs of
            // the endpoint tests), while new clients and the session manager had the right one.
            const auto d = PulseServerProbe().defaults();
            if (d.sink == defaults.sink && d.source == defaults.source)
                return complete;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return false;
    }

private:
    static bool isDeviceModule (const std::string& name)
    {
        return name == "module-null-sink" || name == "module-remap-source" || name == "module-remap-sink"
               || name == "module-loopback" || name == "module-virtual-sink" || name == "module-virtual-source";
    }

    /** The value of key=value in a module argument (single or double quotes kept as they are
        up to the next blank outside quotes). */
    static std::string argumentValue (const std::string& argument, const std::string& name)
    {
        size_t pos = 0;
        while (pos < argument.size())
        {
            while (pos < argument.size() && argument[pos] == ' ')
                ++pos;
            size_t end = pos;
            char quote = 0;
            while (end < argument.size() && (quote != 0 || argument[end] != ' '))
            {
                if (quote == 0 && (argument[end] == '\'' || argument[end] == '"'))
                    quote = argument[end];
                else if (argument[end] == quote)
                    quote = 0;
                ++end;
            }
            const auto word = argument.substr (pos, end - pos);
            if (word.compare (0, name.size() + 1, name + "=") == 0)
                return word.substr (name.size() + 1);
            pos = end;
        }
        return {};
    }

    /** True when the module makes the device of that name (a sink's monitor included). */
    static bool makes (const PulseServerProbe::Module& m, const std::string& device)
    {
        const auto sink = argumentValue (m.argument, "sink_name");
        const auto source = argumentValue (m.argument, "source_name");
        return (! sink.empty() && (device == sink || device == sink + ".monitor")) || (! source.empty() && device == source);
    }

    static bool containsAll (const std::vector<PulseServerProbe::Device>& devices, const std::set<std::string>& names)
    {
        return std::all_of (names.begin(), names.end(), [&] (const auto& name)
                            { return std::any_of (devices.begin(), devices.end(), [&] (const auto& d)
                                                  { return d.name == name; }); });
    }

    PulseServerProbe probe;
    std::vector<PulseServerProbe::Module> bed;
    PulseServerProbe::Defaults defaults;
    std::set<std::string> sinkNames, sourceNames;
};
} // namespace tvx::test
