// libFuzzer target for the settings file's check: the file and every value in it are untrusted.
// What the check's walk accepts, JUCE's parser reads without an error (the walk follows that
// parser step by step, and refuses all it would fail, loop or hang on); and every text the
// program's save stores as a value is accepted by the walk and reads back exactly.

#include "app/state/SettingsStore.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = tvx::textFromUntrustedBytes (data, size);
    if (text.isEmpty())
        return 0;

    tvx::XmlCost cost;
    if (tvx::measureXml (text, cost) && cost.depth <= tvx::maxXmlNesting)
        require (juce::parseXML (text) != nullptr);

    // The input as a value, in the form saveSettingsFile writes it.
    juce::XmlElement entry ("VALUE");
    entry.setAttribute ("name", "key");
    entry.setAttribute ("val", text);
    const auto written = entry.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    tvx::XmlCost valueCost;
    require (tvx::measureXml (written, valueCost) && valueCost.depth == 1 && valueCost.names == 3);
    const auto read = juce::parseXML (written);
    require (read != nullptr && read->getStringAttribute ("val") == text);
    return 0;
}
