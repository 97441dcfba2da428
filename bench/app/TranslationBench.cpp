// What drawing a long text costs while English is active: translateUi of texts of 0.5 to 4 MB
// (a server's message or e-mail, a pasted name), each translated anew (the cache emptied). The
// work per byte stays the same at every size (tests/app/TranslationTest counts it); the time per
// byte of the shape with every step piled up doubles from 0.5 to 4 MB (29.6 to 571 ms here), as
// its copies leave the caches. Read the CPU column on one core:
//
//   taskset -c 7 build/bench/tvx_app_bench --benchmark_filter=translate

#include "app/Translation.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace
{
/** `piece` repeated up to `bytes`. */
juce::String repeatedTo (const char* piece, juce::int64 bytes)
{
    const auto one = juce::String::fromUTF8 (piece);
    return juce::String::repeatedString (one, (int) (bytes / one.getNumBytesAsUTF8()));
}

void translate (benchmark::State& state, const std::function<juce::String (juce::int64)>& makeText)
{
    tvx::setUiLanguage ("en");
    const auto text = makeText (state.range (0));
    for (auto _ : state)
    {
        tvx::clearTranslationCache();
        benchmark::DoNotOptimize (tvx::translateUi (text));
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
    state.SetComplexityN (state.range (0));
    tvx::clearTranslationCache();
    tvx::setUiLanguage ("de");
}

void translateOneLine (benchmark::State& state)
{
    // One line without any break: a sync's message of 3 MB, an e-mail of 4 MB.
    translate (state, [] (juce::int64 bytes)
               { return "Fehler: " + repeatedTo ("a", bytes) + "."; });
}

void translateNumbers (benchmark::State& state)
{
    translate (state, [] (juce::int64 bytes)
               { return repeatedTo ("Pegel 4,5 dB \xe2\x88\x92"
                                    "20 ",
                                    bytes); });
}

void translateLines (benchmark::State& state)
{
    translate (state, [] (juce::int64 bytes)
               { return repeatedTo ("\xe2\x80\xa2  Fehler: Stumm, 3 von 12 fehlgeschlagen (500).\n", bytes); });
}

void translateNestedSteps (benchmark::State& state)
{
    // Every step that recurses, piled up: prefixes, separators, a full stop, blanks.
    translate (state, [] (juce::int64 bytes)
               { return "Fehler: Fehler: Fehler: Fehler: Fehler:  " + repeatedTo ("Stumm \xc2\xb7 a, ", bytes) + " ."; });
}
} // namespace

BENCHMARK (translateOneLine)->Unit (benchmark::kMillisecond)->RangeMultiplier (2)->Range (512 * 1024, 4 * 1024 * 1024)->Complexity (benchmark::oN);
BENCHMARK (translateNumbers)->Unit (benchmark::kMillisecond)->RangeMultiplier (2)->Range (512 * 1024, 4 * 1024 * 1024)->Complexity (benchmark::oN);
BENCHMARK (translateLines)->Unit (benchmark::kMillisecond)->RangeMultiplier (2)->Range (512 * 1024, 4 * 1024 * 1024)->Complexity (benchmark::oN);
BENCHMARK (translateNestedSteps)->Unit (benchmark::kMillisecond)->RangeMultiplier (2)->Range (512 * 1024, 4 * 1024 * 1024)->Complexity (benchmark::oN);
