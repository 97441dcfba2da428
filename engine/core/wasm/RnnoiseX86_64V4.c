/* The RNNoise module a second time, compiled for x86-64-v4 (AVX-512) by cmake/Rnnoise.cmake,
   under the names of rnnoise_variant_names.h so that it links next to the baseline copy.
   engine/core/Rnnoise.cpp runs it when the processor has that level. Floating-point
   contraction stays off for it: a fused multiply-add rounds once where the module rounds
   twice, and the output must match the baseline copy bit for bit. */

#include "rnnoise_variant_names.h"

#include "rnnoise_wasm.c"
