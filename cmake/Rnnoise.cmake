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

set(_gen ${CMAKE_BINARY_DIR}/generated/rnnoise)
add_custom_command(
    OUTPUT ${_gen}/rnnoise_wasm.c ${_gen}/rnnoise_wasm.h ${_gen}/rnnoise_exports.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}
    COMMAND ${WASM2C} -n rnnoise -o ${_gen}/rnnoise_wasm.c ${TVX_RNNOISE_WASM}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${WASM_OBJDUMP} -DWASM=${TVX_RNNOISE_WASM}
            -DOUT=${_gen}/rnnoise_exports.h -P ${CMAKE_SOURCE_DIR}/cmake/RnnoiseExports.cmake
    DEPENDS ${TVX_RNNOISE_WASM} ${CMAKE_SOURCE_DIR}/cmake/RnnoiseExports.cmake
    COMMENT "Converting RNNoise WebAssembly to C")

add_library(tvx_rnnoise STATIC ${_gen}/rnnoise_wasm.c ${WASM2C_RUNTIME_DIR}/wasm-rt-impl.c)
# Explicit bounds checks instead of guard pages and a SIGSEGV handler (which would fight the
# sanitizers and the host), and no global call-depth counter: it is shared by all threads and
# the suppressors of different chains run on different threads. RNNoise does not recurse.
target_compile_definitions(tvx_rnnoise PUBLIC WASM_RT_MEMCHECK_SIGNAL_HANDLER=0 WASM_RT_USE_STACK_DEPTH_COUNT=0)
target_include_directories(tvx_rnnoise PUBLIC ${_gen} ${WASM2C_RUNTIME_DIR})
target_compile_options(tvx_rnnoise PRIVATE -w -O2)
target_link_libraries(tvx_rnnoise PUBLIC m)
