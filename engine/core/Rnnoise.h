#pragma once

#include <memory>

namespace tvx
{
/** One RNNoise denoiser with its own WebAssembly instance (own heap, own shadow stack).
    An instance is not re-entrant: every user (live chain, playback chain, offline render,
    calibration) owns its own. Create and destroy off the audio thread; `reset` and
    `processFrame` allocate nothing and may run on the audio thread. */
class RnnoiseDenoiser
{
public:
    static constexpr int frameSize = 480; // 10 ms at 48000 Hz, the only rate the model knows

    /** The machine code the network runs as. The module is compiled twice: for the baseline
        x86-64 (or whatever the build targets) and, in optimised x86-64 builds, for x86-64-v4
        (AVX-512) with floating-point contraction off, so both give the same output bit for
        bit; the second takes about 0.94 of the time. */
    enum class Code
    {
        automatic, // x86-64-v4 where the build has it and the processor runs it, else baseline
        baseline,
        x86_64_v4
    };

    /** True when `code` is built in and this processor runs it (always for automatic and
        baseline). */
    static bool supports (Code code) noexcept;

    RnnoiseDenoiser();
    ~RnnoiseDenoiser();
    RnnoiseDenoiser (const RnnoiseDenoiser&) = delete;
    RnnoiseDenoiser& operator= (const RnnoiseDenoiser&) = delete;

    /** Creates the instance with the built-in model, running as `code`; false when that
        failed or this processor cannot run `code`. A second call keeps the existing instance. */
    bool create (Code code = Code::automatic);
    /** Releases the instance and its heap. */
    void destroy();
    bool isCreated() const noexcept { return impl != nullptr; }
    /** The code the instance runs as (baseline or x86_64_v4); automatic without an instance. */
    Code code() const noexcept;

    /** Back to the freshly created state, without allocating and without leaking heap. */
    void reset() noexcept;

    /** Denoises one frame of `frameSize` samples in the 16-bit range (±32768) and returns the
        voice probability 0..1. The output lags the input by one frame. `in` and `out` may be
        the same buffer. Returns 0 and leaves `out` silent when no instance exists. */
    float processFrame (const float* in, float* out) noexcept;

    /** Size of the instance's linear memory in bytes (for leak checks). */
    std::size_t heapBytes() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace tvx
