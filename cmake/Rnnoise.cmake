# RNNoise comes as the WebAssembly build of the pinned npm package (third_party/rnnoise);
# wasm2c turns it into C, compiled here with the wasm2c runtime into tvx_rnnoise.
set(TVX_RNNOISE_DIR ${CMAKE_SOURCE_DIR}/third_party/rnnoise)
set(TVX_RNNOISE_WASM ${TVX_RNNOISE_DIR}/node_modules/@jitsi/rnnoise-wasm/dist/rnnoise.wasm)
if(NOT EXISTS ${TVX_RNNOISE_WASM})
    find_program(NPM npm REQUIRED)
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund --ignore-scripts
                    WORKING_DIRECTORY ${TVX_RNNOISE_DIR} RESULT_VARIABLE _npm_rc)
    if(NOT _npm_rc EQUAL 0 OR NOT EXISTS ${TVX_RNNOISE_WASM})
        message(FATAL_ERROR "RNNoise package missing: run scripts/setup.sh")
    endif()
endif()

find_program(WASM2C wasm2c REQUIRED)
find_program(WASM_OBJDUMP wasm-objdump REQUIRED)
find_path(WASM2C_RUNTIME_DIR wasm-rt-impl.c PATHS /usr/share/wabt/wasm2c /usr/src/wasm2c REQUIRED)

# wasm2c writes into raw/; cmake/RnnoisePatch.cmake takes the per-load compiler barrier out
# (same output, about 0.945 of the time) and fails the build when it cannot find it.
set(_gen ${CMAKE_BINARY_DIR}/generated/rnnoise)
add_custom_command(
    OUTPUT ${_gen}/rnnoise_wasm.c ${_gen}/rnnoise_wasm.h ${_gen}/rnnoise_variant_names.h ${_gen}/rnnoise_exports.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}/raw
    COMMAND ${WASM2C} -n rnnoise -o ${_gen}/raw/rnnoise_wasm.c ${TVX_RNNOISE_WASM}
    COMMAND ${CMAKE_COMMAND} -DRAW=${_gen}/raw -DOUT=${_gen} -P ${CMAKE_SOURCE_DIR}/cmake/RnnoisePatch.cmake
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${WASM_OBJDUMP} -DWASM=${TVX_RNNOISE_WASM}
            -DOUT=${_gen}/rnnoise_exports.h -P ${CMAKE_SOURCE_DIR}/cmake/RnnoiseExports.cmake
    DEPENDS ${TVX_RNNOISE_WASM} ${CMAKE_SOURCE_DIR}/cmake/RnnoiseExports.cmake ${CMAKE_SOURCE_DIR}/cmake/RnnoisePatch.cmake
    COMMENT "Converting RNNoise WebAssembly to C")

# Guard pages instead of a bounds check on every load and store of the module's memory (see
# engine/core/wasm/RnnoiseRuntime.c): about a quarter less time per frame, same output bit for bit. Needs a
# 64-bit POSIX system and 8 GiB of free address space per instance (creation reports failure
# without it). Sanitizer builds keep the explicit checks so that their reports stay precise.
option(TVX_RNNOISE_GUARD_PAGES "RNNoise memory checks by guard pages (64-bit POSIX)" ON)
set(_tvx_guard OFF)
if(TVX_RNNOISE_GUARD_PAGES AND UNIX AND CMAKE_SIZEOF_VOID_P EQUAL 8 AND NOT TVX_SANITIZE AND NOT TVX_TSAN AND NOT TVX_FUZZ)
    set(_tvx_guard ON)
endif()

# A second copy of the module compiled for x86-64-v4 (AVX-512), chosen at start where the
# processor has it (engine/core/Rnnoise.cpp): about 0.94 of the time per frame, the same output
# bit for bit because floating-point contraction is off (a fused multiply-add would skip a
# rounding). Never -ffast-math or -fassociative-math on the module: they fold away a rounding
# step of its sine and cosine, and the pause reduction falls from 35 dB to 14 dB. Sanitizer,
# TSan and fuzz builds keep the one baseline copy: the second would double their compile time
# and check nothing else.
option(TVX_RNNOISE_X86_64_V4 "Second RNNoise copy for x86-64-v4 processors" ON)
set(_tvx_v4 OFF)
if(TVX_RNNOISE_X86_64_V4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8
   AND NOT TVX_SANITIZE AND NOT TVX_TSAN AND NOT TVX_FUZZ)
    include(CheckCCompilerFlag)
    check_c_compiler_flag(-march=x86-64-v4 TVX_C_HAS_X86_64_V4)
    if(TVX_C_HAS_X86_64_V4)
        set(_tvx_v4 ON)
    endif()
endif()
set(_tvx_rnnoise_module ${_gen}/rnnoise_wasm.c)
if(_tvx_v4)
    set(_v4_source ${CMAKE_SOURCE_DIR}/engine/core/wasm/RnnoiseX86_64V4.c)
    list(APPEND _tvx_rnnoise_module ${_v4_source})
    set_source_files_properties(${_v4_source} PROPERTIES
        COMPILE_OPTIONS "-march=x86-64-v4"
        OBJECT_DEPENDS "${_gen}/rnnoise_wasm.c;${_gen}/rnnoise_variant_names.h")
endif()

add_library(tvx_rnnoise STATIC ${_tvx_rnnoise_module} ${WASM2C_RUNTIME_DIR}/wasm-rt-impl.c ${CMAKE_SOURCE_DIR}/engine/core/wasm/RnnoiseRuntime.c)
if(_tvx_v4)
    target_compile_definitions(tvx_rnnoise PUBLIC TVX_RNNOISE_X86_64_V4=1)
else()
    target_compile_definitions(tvx_rnnoise PUBLIC TVX_RNNOISE_X86_64_V4=0)
endif()
# No global call-depth counter: it is shared by all threads and the suppressors of different
# chains run on different threads. RNNoise does not recurse. No signal handler either: it would
# fight the sanitizers and the host; with guard pages (WASM_RT_MEMCHECK_SIGNAL_HANDLER=1 and
# WASM_RT_SKIP_SIGNAL_RECOVERY=1) an access out of bounds is a plain SIGSEGV.
if(_tvx_guard)
    target_compile_definitions(tvx_rnnoise PUBLIC WASM_RT_MEMCHECK_SIGNAL_HANDLER=1 WASM_RT_SKIP_SIGNAL_RECOVERY=1
                               WASM_RT_USE_STACK_DEPTH_COUNT=0 PRIVATE TVX_RNNOISE_GUARD_PAGES=1)
    # The module's memory is reserved and released whole by the pair in RnnoiseRuntime.c.
    set_source_files_properties(${_tvx_rnnoise_module} ${CMAKE_SOURCE_DIR}/engine/core/wasm/RnnoiseRuntime.c PROPERTIES
        COMPILE_DEFINITIONS "wasm_rt_allocate_memory=tvx_rnnoise_allocate_memory;wasm_rt_free_memory=tvx_rnnoise_free_memory")
else()
    target_compile_definitions(tvx_rnnoise PUBLIC WASM_RT_MEMCHECK_SIGNAL_HANDLER=0 WASM_RT_USE_STACK_DEPTH_COUNT=0
                               PRIVATE TVX_RNNOISE_GUARD_PAGES=0)
endif()
# A trap ends the process with a message (the stock runtime would long-jump through a jump
# buffer that nothing has set).
set_source_files_properties(${WASM2C_RUNTIME_DIR}/wasm-rt-impl.c PROPERTIES
    COMPILE_DEFINITIONS WASM_RT_TRAP_HANDLER=tvx_rnnoise_trap
    COMPILE_OPTIONS "-include;${CMAKE_SOURCE_DIR}/engine/core/wasm/RnnoiseRuntime.h")
target_include_directories(tvx_rnnoise PUBLIC ${_gen} ${WASM2C_RUNTIME_DIR} PRIVATE ${CMAKE_SOURCE_DIR})
# -ffp-contract=off on every copy, so that a build for a newer baseline (say -march=native in
# CMAKE_C_FLAGS) cannot fuse either.
target_compile_options(tvx_rnnoise PRIVATE -w -O2 -ffp-contract=off)
target_link_libraries(tvx_rnnoise PUBLIC m)
