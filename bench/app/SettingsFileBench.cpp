// What the settings file costs a start: the check before JUCE's parser and JUCE's own reading
// (checkSettingsFile, then a juce::PropertiesFile on the file, as AppState does), for the largest
// file the program writes and for planted files at each bound of the check and at all of them at
// once. Read the CPU column on one core:
//
//   taskset -c 7 build/bench/tvx_app_bench
//
// Names are pooled by JUCE for the whole process, so every run plants names of its own.

#include "app/state/SettingsStore.h"
#include "tests/app/LargestSettings.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace
{
juce::File benchFolder()
{
    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tvx-settings-bench", "", false);
    folder.createDirectory();
    return folder;
}

/** "<a…0/><a…1/>…": n empty elements of names of their own, distinct from every earlier run's. */
juce::String distinctElements (int n)
{
    static int run = 0;
    const auto prefix = "r" + juce::String (run++) + "n";
    juce::MemoryOutputStream text;
    for (int i = 0; i < n; ++i)
        text << "<" << prefix << i << "/>";
    return text.toString();
}

/** A value of `bytes` bytes with `entities` "&quot;" spread evenly over it. */
juce::String valueWithEntities (int bytes, int entities)
{
    const int run = bytes / entities - 6;
    juce::MemoryOutputStream text;
    const auto piece = juce::String::repeatedString ("a", run) + "&quot;";
    for (int i = 0; i < entities; ++i)
        text << piece;
    return text.toString();
}

/** The most entities a value of `bytes` may have within the bound of value reading. */
juce::String valueAtTheReadingBound (int bytes)
{
    int entities = 1;
    for (int step = 1024; step > 0; step /= 2)
    {
        for (;;)
        {
            tvx::XmlCost cost;
            tvx::measureXml ("<V a=\"" + valueWithEntities (bytes, entities + step) + "\"/>", cost);
            if (cost.valueCopyBytes > tvx::maxSettingsValueCopyBytes)
                break;
            entities += step;
        }
    }
    return valueWithEntities (bytes, entities);
}

const juce::String theme = "<VALUE name=\"theme\" val=\"dark\"/>";

/** One start's reading of the file made by `makeFile` (a new one per run, outside the timing). */
void readAtStart (benchmark::State& state, const std::function<juce::String()>& makeFile)
{
    const auto file = benchFolder().getChildFile ("Tessavox Pro.settings");
    tvx::XmlCost cost;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto text = makeFile();
        tvx::measureXml (text, cost);
        file.replaceWithText (text);
        // Names the last run pooled and no longer uses go, as JUCE's pool lets them go
        // every 30 s: a start begins with the program's own names only.
        juce::StringPool::getGlobalPool().garbageCollect();
        state.ResumeTiming();

        const auto check = tvx::checkSettingsFile (file, [] (const juce::File& f, juce::MemoryBlock& b)
                                                   { return tvx::readFileBounded (f, b); });
        if (check.result != tvx::SettingsCheck::Result::ok)
        {
            state.SkipWithError (("refused: " + check.reason).toRawUTF8());
            return;
        }
        juce::PropertiesFile settings (file, tvx::settingsFileOptions (true));
        benchmark::DoNotOptimize (settings.getValue ("theme"));
        if (! settings.isValidFile())
        {
            state.SkipWithError ("JUCE did not read it");
            return;
        }
    }
    state.counters["file MB"] = (double) file.getSize() / 1.0e6;
    state.counters["names"] = (double) cost.names;
    state.counters["text pieces"] = (double) cost.textPieces;
    state.counters["reading GB"] = (double) cost.valueCopyBytes / 1.0e9;
}

void largestProgramFile (benchmark::State& state)
{
    static const auto text = []
    {
        const auto file = benchFolder().getChildFile ("largest.settings");
        juce::PropertiesFile settings (file, tvx::settingsFileOptions (true));
        tvx::test::fillLargestProgramSettings (settings);
        tvx::saveSettingsFile (settings, file);
        return file.loadFileAsString();
    }();
    readAtStart (state, []
                 { return text; });
}

void namesAtTheBound (benchmark::State& state)
{
    readAtStart (state, []
                 { return "<PROPERTIES>" + theme + distinctElements (tvx::maxSettingsXmlNames - 4) + "</PROPERTIES>"; });
}

void keysAtTheBound (benchmark::State& state)
{
    // JUCE files each key by searching the keys before it.
    readAtStart (state, []
                 {
        static int run = 0;
        const auto prefix = "r" + juce::String (run++) + "k";
        juce::MemoryOutputStream text;
        text << "<PROPERTIES>" << theme;
        for (int i = 0; i < (tvx::maxSettingsXmlNames - 4) / 3; ++i)
            text << "<VALUE name=\"" << prefix << i << "\" val=\"\"/>";
        text << "</PROPERTIES>";
        return text.toString(); });
}

void readingAtTheBoundInOneLargeValue (benchmark::State& state)
{
    static const auto value = valueAtTheReadingBound ((int) tvx::maxSettingsFileBytes - 1000);
    readAtStart (state, []
                 { return "<PROPERTIES>" + theme + "<VALUE name=\"x\" val=\"" + value + "\"/></PROPERTIES>"; });
}

void readingAtTheBoundInSmallValues (benchmark::State& state)
{
    // Values of 64 KiB of entities, each read within the cache, as many as the bound takes.
    static const auto file = []
    {
        const auto value = juce::String::repeatedString ("&quot;", 64 * 1024 / 6);
        tvx::XmlCost one;
        tvx::measureXml ("<V a=\"" + value + "\"/>", one);
        juce::MemoryOutputStream text;
        text << "<PROPERTIES>" << theme;
        for (juce::int64 i = 0; (i + 1) * one.valueCopyBytes < tvx::maxSettingsValueCopyBytes; ++i)
            text << "<VALUE name=\"x" << i << "\" val=\"" << value << "\"/>";
        text << "</PROPERTIES>";
        return text.toString();
    }();
    readAtStart (state, []
                 { return file; });
}

void textPiecesAtTheBound (benchmark::State& state)
{
    // Each CDATA section is an element of its own.
    readAtStart (state, []
                 { return "<PROPERTIES>" + theme + "<VALUE name=\"x\">" + juce::String::repeatedString ("<![CDATA[a]]>", tvx::maxSettingsXmlTextPieces) + "</VALUE></PROPERTIES>"; });
}

void sizeAtTheBound (benchmark::State& state)
{
    readAtStart (state, []
                 {
        const juce::String head = "<PROPERTIES>" + theme + "<VALUE name=\"x\" val=\"", tail = "\"/></PROPERTIES>";
        return head + juce::String::repeatedString ("a", (int) tvx::maxSettingsFileBytes - head.length() - tail.length()) + tail; });
}

void everyBoundAtOnce (benchmark::State& state)
{
    // The names, the pieces of text in a value of their own, then one value filling the rest of
    // the size bound up to the reading bound.
    readAtStart (state, []
                 {
        const auto names = distinctElements (tvx::maxSettingsXmlNames - 9);
        const auto pieces = "<VALUE name=\"y\">" + juce::String::repeatedString ("<![CDATA[a]]>", tvx::maxSettingsXmlTextPieces) + "</VALUE>";
        static const auto value = valueAtTheReadingBound ((int) tvx::maxSettingsFileBytes - 128 * 1024);
        return "<PROPERTIES>" + theme + names + pieces + "<VALUE name=\"x\" val=\"" + value + "\"/></PROPERTIES>"; });
}
} // namespace

BENCHMARK (largestProgramFile)->Unit (benchmark::kMillisecond);
BENCHMARK (namesAtTheBound)->Unit (benchmark::kMillisecond);
BENCHMARK (keysAtTheBound)->Unit (benchmark::kMillisecond);
BENCHMARK (readingAtTheBoundInOneLargeValue)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (readingAtTheBoundInSmallValues)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (textPiecesAtTheBound)->Unit (benchmark::kMillisecond);
BENCHMARK (sizeAtTheBound)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (everyBoundAtOnce)->Unit (benchmark::kMillisecond)->Iterations (3);
