# libFuzzer targets for the application's readers of untrusted text: share codes, preset files
# (and microphone profiles), backups. They need JUCE (juce_core: JSON, zlib, base64).
if(NOT TVX_WITH_JUCE)
    return()
endif()

set(TVX_APP_FUZZ_TARGETS
    "tvx_sharecode_fuzz ShareCodeFuzz.cpp corpus/sharecode 8192"
    "tvx_presetfile_fuzz PresetFileFuzz.cpp corpus/presetfile 8192"
    "tvx_backup_fuzz BackupFuzz.cpp corpus/backup 16384")

foreach(_line ${TVX_APP_FUZZ_TARGETS})
    separate_arguments(_parts UNIX_COMMAND "${_line}")
    list(GET _parts 0 _name)
    list(GET _parts 1 _source)
    list(GET _parts 2 _corpus)
    list(GET _parts 3 _max_len)
    if(COMMAND tvx_add_fuzz_target)
        # The build where every library is instrumented.
        tvx_add_fuzz_target(${_name} SOURCES ${_source} LIBRARIES tvx_app CORPUS ${_corpus} MAX_LEN ${_max_len})
    else()
        # Only the readers are instrumented: their sources are compiled into the target.
        add_executable(${_name} ${_source}
            ${CMAKE_SOURCE_DIR}/app/state/ParamsJson.cpp
            ${CMAKE_SOURCE_DIR}/app/state/MicProfile.cpp
            ${CMAKE_SOURCE_DIR}/app/state/BackupFile.cpp
            ${CMAKE_SOURCE_DIR}/app/presets/ShareCode.cpp
            ${CMAKE_SOURCE_DIR}/app/presets/PresetFile.cpp)
        target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${_name} PRIVATE tvx_engine_core tvx_juce)
        target_compile_options(${_name} PRIVATE ${TVX_FUZZ_FLAGS})
        target_link_options(${_name} PRIVATE ${TVX_FUZZ_FLAGS})
    endif()
endforeach()
