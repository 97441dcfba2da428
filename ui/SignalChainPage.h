#pragma once

#include "engine/audio/AudioEngine.h"
#include "ui/widgets/Page.h"

#include <functional>
#include <memory>

namespace tvx::ui
{

/** Page 9: the processing chain as thirteen blocks in processing order, each with its summary,
    bypass state and, for the stages that reduce gain, the current reduction. A click switches
    a stage on or off. */
class SignalChainPage : public Page
{
public:
    explicit SignalChainPage (tvx::AppState& state);
    ~SignalChainPage() override;

    class Block : public juce::Component
    {
    public:
        explicit Block (const juce::String& caption)
            : name (caption) {}
        void paint (juce::Graphics&) override;
        void mouseUp (const juce::MouseEvent&) override;

        juce::String name;
        juce::String detail;
        bool enabled = true;
        float reductionDb = 0.0f;
        std::function<void()> onClick;
    };

    void tick() override;
    int layoutContent (int width) override;

    /** Stores and repaints a block unless its state, text and reduction (within 0.1 dB) stay. */
    void setBlock (int index, bool enabled, const juce::String& detail, float reductionDb);

    /** The click action of block i on the parameters. */
    static void applyClick (int index, ChainParams& params);

    /** Where the tick takes the engine status from (the engine by default; tests put in theirs). */
    std::function<EngineStatus()> engineStatus;

    juce::OwnedArray<Block> blocks;
    std::unique_ptr<juce::Label> hint;
};

} // namespace tvx::ui
