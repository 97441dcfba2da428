#pragma once

#include <array>
#include <type_traits>

namespace tvx
{
/** The closed range of one parameter: `ChainParams::sanitize` clamps to it and the stages guard
    their settings with the same constant, so a range lives in one place. */
template <typename T>
struct ParamRange
{
    T min, max;

    /** v within the range; for floats NaN gives the lower bound (never the most extreme
        setting), like `sanitize`. */
    constexpr T clamp (T v) const noexcept { return v > min ? (v < max ? v : max) : min; }
};

namespace ranges
{
inline constexpr ParamRange<float> inputGainDb { -24.0f, 36.0f };
inline constexpr ParamRange<int> inputChannel { 0, 2 };
inline constexpr ParamRange<float> highPassFreq { 20.0f, 400.0f };
inline constexpr ParamRange<int> highPassSlope { 1, 2 };
inline constexpr ParamRange<int> humHarmonics { 1, 6 };
inline constexpr ParamRange<int> noiseLevel { 0, 3 };
inline constexpr ParamRange<int> noiseEngine { 0, 1 };
inline constexpr ParamRange<int> gateMode { 0, 1 };
inline constexpr ParamRange<float> gateMinOpenMs { 0.0f, 60.0f };
inline constexpr ParamRange<float> gateLookaheadMs { 0.0f, 30.0f };
inline constexpr ParamRange<float> gateThresholdDb { -90.0f, 0.0f };
inline constexpr ParamRange<float> gateHysteresisDb { 0.0f, 12.0f };
inline constexpr ParamRange<float> gateAttackMs { 0.1f, 50.0f };
inline constexpr ParamRange<float> gateHoldMs { 0.0f, 1000.0f };
inline constexpr ParamRange<float> gateReleaseMs { 5.0f, 2000.0f };
inline constexpr ParamRange<float> gateRangeDb { 0.0f, 90.0f };
inline constexpr ParamRange<float> gateRatio { 1.0f, 20.0f };
inline constexpr ParamRange<int> eqBandType { 0, 6 };
inline constexpr ParamRange<float> eqBandFreq { 20.0f, 20000.0f };
inline constexpr ParamRange<float> eqBandGainDb { -18.0f, 18.0f };
inline constexpr ParamRange<float> eqBandQ { 0.1f, 18.0f };
inline constexpr ParamRange<int> deEsserMode { 0, 1 };
inline constexpr ParamRange<float> deEsserFreq { 2000.0f, 12000.0f };
inline constexpr ParamRange<float> deEsserThresholdDb { -60.0f, 0.0f };
inline constexpr ParamRange<float> deEsserMaxReductionDb { 0.0f, 18.0f };
inline constexpr ParamRange<int> compStyle { 0, 5 };
inline constexpr ParamRange<float> compThresholdDb { -60.0f, 0.0f };
inline constexpr ParamRange<float> compRatio { 1.0f, 20.0f };
inline constexpr ParamRange<float> compAttackMs { 0.05f, 200.0f };
inline constexpr ParamRange<float> compReleaseMs { 5.0f, 2000.0f };
inline constexpr ParamRange<float> compKneeDb { 0.0f, 24.0f };
inline constexpr ParamRange<float> compMakeupDb { -12.0f, 24.0f };
inline constexpr ParamRange<float> enhancerPresenceDb { -12.0f, 12.0f };
inline constexpr ParamRange<float> enhancerWarmthDb { -12.0f, 12.0f };
inline constexpr ParamRange<float> enhancerBassDb { -12.0f, 12.0f };
inline constexpr ParamRange<float> enhancerAirDb { -12.0f, 12.0f };
inline constexpr ParamRange<float> enhancerExciter { 0.0f, 1.0f };
inline constexpr ParamRange<float> enhancerSaturation { 0.0f, 1.0f };
inline constexpr ParamRange<int> enhancerSatType { 0, 1 };
inline constexpr ParamRange<float> levelerTargetDb { -40.0f, -6.0f };
inline constexpr ParamRange<float> levelerMaxGainDb { 0.0f, 18.0f };
inline constexpr ParamRange<float> limiterCeilingDb { -12.0f, 0.0f };
inline constexpr ParamRange<float> limiterReleaseMs { 5.0f, 1000.0f };
inline constexpr ParamRange<float> limiterLookaheadMs { 0.1f, 5.0f };
inline constexpr ParamRange<float> outputGainDb { -24.0f, 24.0f };
inline constexpr ParamRange<float> macro { 0.0f, 100.0f };
} // namespace ranges

/** The codes `NoiseParams::level` stores. */
struct NoiseLevel
{
    enum : int
    {
        off = 0,
        light = 1,
        balanced = 2,
        strong = 3
    };
};

/** The codes `NoiseParams::engine` stores. */
struct NoiseEngine
{
    enum : int
    {
        spectral = 0, ///< the classic Wiener filter
        neural = 1 ///< RNNoise
    };
};

/** The codes `EnhancerParams::satType` stores. */
struct SaturationType
{
    enum : int
    {
        tube = 0,
        tape = 1
    };
};

/** The codes `InputParams::channel` stores. */
struct InputChannel
{
    enum : int
    {
        mean = 0,
        left = 1,
        right = 2
    };
};

/** Input stage: gain, channel choice and mute. */
struct InputParams
{
    float gainDb = 0.0f; // -24 .. 36
    int channel = 0; // 0 mean of both, 1 left, 2 right
    bool mute = false;
};

struct HighPassParams
{
    bool enabled = true;
    float freq = 80.0f; // 20 .. 400 Hz
    int slope = 2; // 1 = 12 dB/oct, 2 = 24 dB/oct
};

struct HumParams
{
    bool enabled = false;
    float baseFreq = 50.0f; // 50 or 60 only
    int harmonics = 4; // 1 .. 6
};

struct NoiseParams
{
    int level = 2; // 0 off, 1 light, 2 balanced, 3 strong
    int engine = 1; // 1 RNNoise, 0 classic spectral filter
};

/** Noise gate; the field order here is the declaration order, which differs from the key order. */
struct GateParams
{
    bool enabled = true;
    int mode = 1; // 1 hard voice activation, 0 soft expander
    float minOpenMs = 10.0f; // 0 .. 60
    float lookaheadMs = 10.0f; // 0 .. 30
    float thresholdDb = -45.0f; // -90 .. 0
    float hysteresisDb = 4.0f; // 0 .. 12
    float attackMs = 1.0f; // 0.1 .. 50
    float holdMs = 250.0f; // 0 .. 1000
    float releaseMs = 120.0f; // 5 .. 2000
    float rangeDb = 90.0f; // 0 .. 90
    float ratio = 2.5f; // 1 .. 20
};

struct EqBand
{
    bool enabled = false;
    int type = 0; // 0 peak, 1 low shelf, 2 high shelf, 3 high-pass, 4 low-pass, 5 band-pass, 6 notch
    float freq = 1000.0f; // 20 .. 20000 Hz
    float gainDb = 0.0f; // -18 .. 18
    float q = 1.0f; // 0.1 .. 18
};

struct EqParams
{
    static constexpr int numBands = 10;

    /** Master switch on, all ten bands cleared to the band defaults (disabled). */
    EqParams() = default;

    bool enabled = true;
    std::array<EqBand, numBands> bands {};

    /** Response of the enabled bands in dB at one frequency; 0 when the master switch is off. */
    double magnitudeDb (double freq, double sampleRate) const;

    /** Field-by-field equality, bands included; a NaN field makes the sections unequal. */
    bool operator== (const EqParams& other) const;
    bool operator!= (const EqParams& other) const { return ! (*this == other); }
};

struct DeEsserParams
{
    bool enabled = true;
    int mode = 0; // 0 frequency-selective, 1 broadband
    float freq = 6500.0f; // 2000 .. 12000 Hz
    float thresholdDb = -30.0f; // -60 .. 0
    float maxReductionDb = 8.0f; // 0 .. 18
};

struct CompressorParams
{
    bool enabled = true;
    int style = 2; // 0 transparent, 1 broadcast, 2 vocal, 3 fast, 4 soft, 5 vintage
    float thresholdDb = -22.0f; // -60 .. 0
    float ratio = 3.0f; // 1 .. 20
    float attackMs = 8.0f; // 0.05 .. 200
    float releaseMs = 120.0f; // 5 .. 2000
    float kneeDb = 6.0f; // 0 .. 24
    float makeupDb = 3.0f; // -12 .. 24
    bool autoMakeup = false;

    /** Automatic make-up gain in dB for this section (used when autoMakeup is set). */
    float autoMakeupDb() const;
};

struct EnhancerParams
{
    bool enabled = true;
    float presenceDb = 1.5f; // -12 .. 12
    float warmthDb = 1.0f; // -12 .. 12
    float bassDb = 0.0f; // -12 .. 12
    float airDb = 1.0f; // -12 .. 12
    float exciter = 0.0f; // 0 .. 1
    float saturation = 0.0f; // 0 .. 1
    int satType = 0; // 0 tube, 1 tape
};

struct LevelerParams
{
    bool enabled = false;
    float targetDb = -20.0f; // -40 .. -6
    float maxGainDb = 9.0f; // 0 .. 18
};

struct LimiterParams
{
    bool enabled = true;
    float ceilingDb = -1.0f; // -12 .. 0
    float releaseMs = 60.0f; // 5 .. 1000
    float lookaheadMs = 1.5f; // 0.1 .. 5
};

struct OutputParams
{
    float gainDb = 0.0f; // -24 .. 24
};

/** The eight macro dials, each 0 .. 100 with 50 neutral. */
struct Macros
{
    float warmth = 50.0f;
    float bass = 50.0f;
    float clarity = 50.0f;
    float presence = 50.0f;
    float compression = 50.0f;
    float noise = 50.0f;
    float naturalness = 50.0f;
    float output = 50.0f;
};

/** Every user-adjustable parameter of the voice chain. A flat value record: it is copied
    bitwise through the lock-free hand-over to the audio thread, so it must stay trivially
    copyable (no pointers, strings or owned resources). */
struct ChainParams
{
    /** Member defaults; the equaliser bands are all disabled. */
    ChainParams() = default;

    InputParams input;
    HighPassParams highPass;
    HumParams hum;
    NoiseParams noise;
    GateParams gate;
    EqParams eq;
    DeEsserParams deEsser;
    CompressorParams comp;
    EnhancerParams enhancer;
    LevelerParams leveler;
    LimiterParams limiter;
    OutputParams output;
    Macros macros;

    /** Factory defaults: the member defaults plus the shipped ten-band equaliser curve. */
    static ChainParams defaults();

    /** Clamps every numeric field into its range in place; a non-finite float becomes the
        lower bound of its range, the hum base frequency snaps to 50 or 60. Idempotent,
        allocates nothing. */
    void sanitize() noexcept;
};

static_assert (std::is_trivially_copyable<ChainParams>::value, "ChainParams is handed over bitwise");
static_assert (std::is_trivially_copyable<EqParams>::value, "EqParams is copied bitwise");

} // namespace tvx
