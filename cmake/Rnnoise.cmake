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

add_library(tvx_rnnoise STATIC ${_gen}/rnnoise_wasm.c ${WASM2C_RUNTIME_DIR}/wasm-rt-impl.c ${CMAKE_SOURCE_DIR}/engine/core/wasm/RnnoiseRuntime.c)
# No global call-depth counter: it is shared by all threads and the suppressors of different
# chains run on different threads. RNNoise does not recurse. No signal handler either: it would
# fight the sanitizers and the host; with guard pages (WASM_RT_MEMCHECK_SIGNAL_HANDLER=1 and
# WASM_RT_SKIP_SIGNAL_RECOVERY=1) an access out of bounds is a plain SIGSEGV.
if(_tvx_guard)
    target_compile_definitions(tvx_rnnoise PUBLIC WASM_RT_MEMCHECK_SIGNAL_HANDLER=1 WASM_RT_SKIP_SIGNAL_RECOVERY=1
                               WASM_RT_USE_STACK_DEPTH_COUNT=0 PRIVATE TVX_RNNOISE_GUARD_PAGES=1)
    # The module's memory is reserved and released whole by the pair in RnnoiseRuntime.c.
    set_source_files_properties(${_gen}/rnnoise_wasm.c ${CMAKE_SOURCE_DIR}/engine/core/wasm/RnnoiseRuntime.c PROPERTIES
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
target_compile_options(tvx_rnnoise PRIVATE -w -O2)
target_link_libraries(tvx_rnnoise PUBLIC m)
