/* Runtime pieces of the RNNoise build (cmake/RnnoiseRuntime.c); C linkage. */
#pragma once

#include "wasm-rt.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /** Ends the process with a message: a trapped instance cannot be trusted again. */
    WASM_RT_NO_RETURN void tvx_rnnoise_trap (wasm_rt_trap_t code);

    /** 1 when a new instance's memory can be set up (the guard-page build needs 8 GiB of
        free address space), 0 otherwise. */
    int tvx_rnnoise_memory_available (void);

#ifdef __cplusplus
}
#endif
