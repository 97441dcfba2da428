#include "engine/core/Rnnoise.h"

#include <cstring>
#include <mutex>
#include <new>

#include "engine/core/wasm/RnnoiseRuntime.h"

extern "C"
{
#include "rnnoise_exports.h"
#include "rnnoise_wasm.h"

#if TVX_RNNOISE_X86_64_V4
    // The same module compiled for x86-64-v4 under other names (engine/core/wasm/RnnoiseX86_64V4.c).
    void Z_rnnoise_x86_64_v4_init_module (void);
    void Z_rnnoise_x86_64_v4_instantiate (Z_rnnoise_instance_t*, struct Z_a_instance_t*);
    void Z_rnnoise_x86_64_v4_free (Z_rnnoise_instance_t*);
    decltype (TVX_RNNOISE_rnnoise_create) TVX_RNNOISE_X86_64_V4_rnnoise_create;
    decltype (TVX_RNNOISE_rnnoise_destroy) TVX_RNNOISE_X86_64_V4_rnnoise_destroy;
    decltype (TVX_RNNOISE_rnnoise_process_frame) TVX_RNNOISE_X86_64_V4_rnnoise_process_frame;
    decltype (TVX_RNNOISE_malloc) TVX_RNNOISE_X86_64_V4_malloc;
#ifdef TVX_RNNOISE_ctors
    decltype (TVX_RNNOISE_ctors) TVX_RNNOISE_X86_64_V4_ctors;
#endif
#endif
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
// The entry points of one compiled copy of the module. Both copies work on the same instance
// structure; an instance is only ever run by the copy that instantiated it.
struct ModuleCode
{
    RnnoiseDenoiser::Code code;
    void (*initModule)();
    void (*instantiate) (Z_rnnoise_instance_t*, Z_a_instance_t*);
    void (*freeInstance) (Z_rnnoise_instance_t*);
    void (*ctors) (Z_rnnoise_instance_t*); // nullptr when the module has no constructors
    decltype (&TVX_RNNOISE_rnnoise_create) createState;
    decltype (&TVX_RNNOISE_rnnoise_destroy) destroyState;
    decltype (&TVX_RNNOISE_rnnoise_process_frame) processFrame;
    decltype (&TVX_RNNOISE_malloc) allocate;
};

#ifdef TVX_RNNOISE_ctors
#define TVX_RNNOISE_CTORS(prefix) &prefix##ctors
#else
#define TVX_RNNOISE_CTORS(prefix) nullptr
#endif

const ModuleCode baselineCode { RnnoiseDenoiser::Code::baseline, &Z_rnnoise_init_module, &Z_rnnoise_instantiate, &Z_rnnoise_free,
                                TVX_RNNOISE_CTORS (TVX_RNNOISE_), &TVX_RNNOISE_rnnoise_create, &TVX_RNNOISE_rnnoise_destroy,
                                &TVX_RNNOISE_rnnoise_process_frame, &TVX_RNNOISE_malloc };

#if TVX_RNNOISE_X86_64_V4
const ModuleCode x86_64_v4Code { RnnoiseDenoiser::Code::x86_64_v4, &Z_rnnoise_x86_64_v4_init_module, &Z_rnnoise_x86_64_v4_instantiate,
                                 &Z_rnnoise_x86_64_v4_free, TVX_RNNOISE_CTORS (TVX_RNNOISE_X86_64_V4_),
                                 &TVX_RNNOISE_X86_64_V4_rnnoise_create, &TVX_RNNOISE_X86_64_V4_rnnoise_destroy,
                                 &TVX_RNNOISE_X86_64_V4_rnnoise_process_frame, &TVX_RNNOISE_X86_64_V4_malloc };

bool processorRunsX86_64_v4() noexcept
{
    // The library's check also asks whether the system saves the AVX-512 registers.
    __builtin_cpu_init();
#if defined(__GNUC__) && ! defined(__clang__) && __GNUC__ >= 12
    return __builtin_cpu_supports ("x86-64-v4") != 0;
#else
    // Older compilers know no level names; a processor with these has the whole level.
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512cd")
           && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx2")
           && __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("bmi") && __builtin_cpu_supports ("bmi2");
#endif
}
#endif

// The copy to run `code` with; nullptr when it is not built in or this processor cannot run it.
const ModuleCode* moduleCode (RnnoiseDenoiser::Code code) noexcept
{
#if TVX_RNNOISE_X86_64_V4
    static const bool v4 = processorRunsX86_64_v4();
    if (code == RnnoiseDenoiser::Code::x86_64_v4 || code == RnnoiseDenoiser::Code::automatic)
    {
        if (v4)
            return &x86_64_v4Code;
        if (code == RnnoiseDenoiser::Code::x86_64_v4)
            return nullptr;
    }
    return &baselineCode;
#else
    return code == RnnoiseDenoiser::Code::x86_64_v4 ? nullptr : &baselineCode;
#endif
}

void initialiseRuntimeOnce (const ModuleCode& code)
{
    static std::once_flag runtime;
    std::call_once (runtime, []
                    { wasm_rt_init(); });
    // Each copy registers its own function types.
    static std::once_flag modules[2];
    std::call_once (modules[&code == &baselineCode ? 0 : 1], [&code]
                    { code.initModule(); });
}
} // namespace

bool RnnoiseDenoiser::supports (Code code) noexcept
{
    return moduleCode (code) != nullptr;
}

struct RnnoiseDenoiser::Impl
{
    const ModuleCode* code = nullptr;
    Z_rnnoise_instance_t module {};
    Z_a_instance_t env {};
    u32 state = 0; // DenoiseState* inside the module's memory
    u32 inBuffer = 0; // two frames of floats inside the module's memory
    u32 outBuffer = 0;

    explicit Impl (const ModuleCode& c)
        : code (&c) {}

    ~Impl()
    {
        code->freeInstance (&module);
    }

    float* at (u32 address) noexcept { return reinterpret_cast<float*> (module.w2c_c.data + address); }
};

RnnoiseDenoiser::RnnoiseDenoiser() = default;
RnnoiseDenoiser::~RnnoiseDenoiser() { destroy(); }

bool RnnoiseDenoiser::create (Code code)
{
    if (impl != nullptr)
        return true;
    const ModuleCode* chosen = moduleCode (code);
    if (chosen == nullptr)
        return false;
    initialiseRuntimeOnce (*chosen);
    if (tvx_rnnoise_memory_available() == 0)
        return false;
    auto fresh = std::unique_ptr<Impl> (new (std::nothrow) Impl (*chosen));
    if (fresh == nullptr)
        return false;
    fresh->env.module = &fresh->module;
    chosen->instantiate (&fresh->module, &fresh->env);
    if (chosen->ctors != nullptr)
        chosen->ctors (&fresh->module);
    const u32 bytes = frameSize * sizeof (float);
    fresh->state = chosen->createState (&fresh->module, 0); // 0: the built-in model
    fresh->inBuffer = chosen->allocate (&fresh->module, bytes);
    fresh->outBuffer = chosen->allocate (&fresh->module, bytes);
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
    impl->code->destroyState (&impl->module, impl->state);
    impl->state = impl->code->createState (&impl->module, 0);
}

float RnnoiseDenoiser::processFrame (const float* in, float* out) noexcept
{
    if (impl == nullptr || impl->state == 0)
    {
        std::memset (out, 0, frameSize * sizeof (float));
        return 0.0f;
    }
    std::memcpy (impl->at (impl->inBuffer), in, frameSize * sizeof (float));
    const float probability = impl->code->processFrame (&impl->module, impl->state, impl->outBuffer, impl->inBuffer);
    std::memcpy (out, impl->at (impl->outBuffer), frameSize * sizeof (float));
    return probability;
}

RnnoiseDenoiser::Code RnnoiseDenoiser::code() const noexcept
{
    return impl != nullptr ? impl->code->code : Code::automatic;
}

std::size_t RnnoiseDenoiser::heapBytes() const noexcept
{
    return impl != nullptr ? static_cast<std::size_t> (impl->module.w2c_c.size) : 0;
}
} // namespace tvx
