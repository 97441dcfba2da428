#include "engine/core/Rnnoise.h"

#include <cstring>
#include <mutex>
#include <new>

#include "engine/core/wasm/RnnoiseRuntime.h"

extern "C"
{
#include "rnnoise_exports.h"
#include "rnnoise_wasm.h"
}

// The module imports two functions from Emscripten's runtime (module "a"); this instance
// record is what the generated code passes back to them.
struct Z_a_instance_t
{
    Z_rnnoise_instance_t* module = nullptr;
};

extern "C"
{
    // emscripten_resize_heap: grow linear memory to at least `requested` bytes; 1 on success.
    u32 Z_aZ_a (struct Z_a_instance_t* env, u32 requested)
    {
        auto* memory = &env->module->w2c_c;
        const u64 pageSize = 65536;
        const u64 wanted = (static_cast<u64> (requested) + pageSize - 1) / pageSize;
        if (wanted <= memory->pages)
            return 1;
        if (wanted > memory->max_pages)
            return 0;
        return wasm_rt_grow_memory (memory, static_cast<u32> (wanted - memory->pages)) == static_cast<u32> (-1) ? 0 : 1;
    }

    // emscripten_memcpy_big: copy inside linear memory.
    void Z_aZ_b (struct Z_a_instance_t* env, u32 dest, u32 src, u32 count)
    {
        auto* memory = &env->module->w2c_c;
        const u64 size = memory->size;
        if (static_cast<u64> (dest) + count > size || static_cast<u64> (src) + count > size)
            wasm_rt_trap (WASM_RT_TRAP_OOB);
        std::memmove (memory->data + dest, memory->data + src, count);
    }
}

namespace tvx
{
namespace
{
void initialiseRuntimeOnce()
{
    static std::once_flag once;
    std::call_once (once, []
                    {
                        wasm_rt_init();
                        Z_rnnoise_init_module(); });
}
} // namespace

struct RnnoiseDenoiser::Impl
{
    Z_rnnoise_instance_t module {};
    Z_a_instance_t env {};
    u32 state = 0; // DenoiseState* inside the module's memory
    u32 inBuffer = 0; // two frames of floats inside the module's memory
    u32 outBuffer = 0;

    ~Impl()
    {
        Z_rnnoise_free (&module);
    }

    float* at (u32 address) noexcept { return reinterpret_cast<float*> (module.w2c_c.data + address); }
};

RnnoiseDenoiser::RnnoiseDenoiser() = default;
RnnoiseDenoiser::~RnnoiseDenoiser() { destroy(); }

bool RnnoiseDenoiser::create()
{
    if (impl != nullptr)
        return true;
    initialiseRuntimeOnce();
    if (tvx_rnnoise_memory_available() == 0)
        return false;
    auto fresh = std::unique_ptr<Impl> (new (std::nothrow) Impl());
    if (fresh == nullptr)
        return false;
    fresh->env.module = &fresh->module;
    Z_rnnoise_instantiate (&fresh->module, &fresh->env);
#ifdef TVX_RNNOISE_ctors
    TVX_RNNOISE_ctors (&fresh->module);
#endif
    const u32 bytes = frameSize * sizeof (float);
    fresh->state = TVX_RNNOISE_rnnoise_create (&fresh->module, 0); // 0: the built-in model
    fresh->inBuffer = TVX_RNNOISE_malloc (&fresh->module, bytes);
    fresh->outBuffer = TVX_RNNOISE_malloc (&fresh->module, bytes);
    if (fresh->state == 0 || fresh->inBuffer == 0 || fresh->outBuffer == 0)
        return false;
    impl = std::move (fresh);
    return true;
}

void RnnoiseDenoiser::destroy()
{
    impl.reset();
}

void RnnoiseDenoiser::reset() noexcept
{
    if (impl == nullptr)
        return;
    // rnnoise_init on a live state would allocate its recurrent states again inside the
    // module's heap and leak the old ones; destroying and creating returns the same blocks
    // to the module's allocator and takes them back, so the heap never grows.
    TVX_RNNOISE_rnnoise_destroy (&impl->module, impl->state);
    impl->state = TVX_RNNOISE_rnnoise_create (&impl->module, 0);
}

float RnnoiseDenoiser::processFrame (const float* in, float* out) noexcept
{
    if (impl == nullptr || impl->state == 0)
    {
        std::memset (out, 0, frameSize * sizeof (float));
        return 0.0f;
    }
    std::memcpy (impl->at (impl->inBuffer), in, frameSize * sizeof (float));
    const float probability = TVX_RNNOISE_rnnoise_process_frame (&impl->module, impl->state, impl->outBuffer, impl->inBuffer);
    std::memcpy (out, impl->at (impl->outBuffer), frameSize * sizeof (float));
    return probability;
}

std::size_t RnnoiseDenoiser::heapBytes() const noexcept
{
    return impl != nullptr ? static_cast<std::size_t> (impl->module.w2c_c.size) : 0;
}
} // namespace tvx
