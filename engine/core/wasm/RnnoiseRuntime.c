/* Runtime pieces of the RNNoise WebAssembly build that wasm2c's stock runtime does not get right
   for an embedded library (compiled into tvx_rnnoise by cmake/Rnnoise.cmake).

   Traps: the stock runtime long-jumps to a jump buffer that only wasm_rt_impl_try sets, which
   nothing here calls, so a trap would jump through an uninitialised buffer. A trap means the
   instance's state is broken beyond repair; it ends the process with a message instead.

   Guard pages (TVX_RNNOISE_GUARD_PAGES): every access of the module is a 32-bit address plus a
   32-bit offset, so it lies less than 8 GiB above the start of its linear memory. With those
   8 GiB reserved and only the memory's current size accessible, an access out of bounds hits an
   inaccessible page, and the generated code needs no bounds check per load and store (a quarter
   of the network's time). No signal handler is installed: such an access ends the process with
   SIGSEGV like any other fault, and the host's own handlers stay untouched. The stock runtime
   reserves the same 8 GiB but unmaps only the accessible part when an instance is freed, which
   would leak 8 GiB of address space per instance created (one per offline render); this pair
   reserves and releases the whole range. */

#include "engine/core/wasm/RnnoiseRuntime.h"

#include <stdio.h>
#include <stdlib.h>

WASM_RT_NO_RETURN void tvx_rnnoise_trap (wasm_rt_trap_t code)
{
    fprintf (stderr, "RNNoise trap: %s\n", wasm_rt_strerror (code));
    abort();
}

#if TVX_RNNOISE_GUARD_PAGES

#include <stdint.h>
#include <sys/mman.h>

#define TVX_WASM_PAGE 65536ull
#define TVX_RESERVATION 0x200000000ull /* 4 GiB of addresses plus 4 GiB of offsets */

static void* reserve (void)
{
    void* base = mmap (NULL, TVX_RESERVATION, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return base == MAP_FAILED ? NULL : base;
}

int tvx_rnnoise_memory_available (void)
{
    /* Address space can be limited (ulimit -v): a creation that cannot reserve reports failure
       instead of ending in the abort below. */
    void* base = reserve();
    if (base == NULL)
        return 0;
    munmap (base, TVX_RESERVATION);
    return 1;
}

void tvx_rnnoise_allocate_memory (wasm_rt_memory_t* memory, uint32_t initial_pages, uint32_t max_pages)
{
    const unsigned long long bytes = (unsigned long long) initial_pages * TVX_WASM_PAGE;
    uint8_t* base = reserve();
    if (base == NULL || (bytes > 0 && mprotect (base, bytes, PROT_READ | PROT_WRITE) != 0))
    {
        fprintf (stderr, "RNNoise: cannot reserve the network's memory\n");
        abort();
    }
    memory->data = base;
    memory->size = (uint32_t) bytes;
    memory->pages = initial_pages;
    memory->max_pages = max_pages;
    /* Growing (the runtime's wasm_rt_grow_memory in this mode) opens further pages of the
       same reservation. */
}

void tvx_rnnoise_free_memory (wasm_rt_memory_t* memory)
{
    if (memory->data != NULL)
        munmap (memory->data, TVX_RESERVATION);
    memory->data = NULL;
    memory->size = 0;
    memory->pages = 0;
}

#else

int tvx_rnnoise_memory_available (void)
{
    return 1;
}

#endif
