# libFuzzer targets for the application's readers of untrusted text: share codes, preset files
# (and microphone profiles), backups, the settings file's check. They need JUCE (juce_core: JSON, zlib, base64).
if(NOT TVX_WITH_JUCE)
    return()
endif()

set(TVX_APP_FUZZ_TARGETS
    "tvx_sharecode_fuzz ShareCodeFuzz.cpp corpus/sharecode 8192"
    "tvx_presetfile_fuzz PresetFileFuzz.cpp corpus/presetfile 8192"
    "tvx_backup_fuzz BackupFuzz.cpp corpus/backup 16384"
    "tvx_settings_fuzz SettingsFuzz.cpp corpus/settings 8192")

foreach(_line ${TVX_APP_FUZZ_TARGETS})
    separate_arguments(_parts UNIX_COMMAND "${_line}")
    list(GET _parts 0 _name)
    list(GET _parts 1 _source)
    list(GET _parts 2 _corpus)
    list(GET _parts 3 _max_len)
    tvx_add_fuzz_target(${_name} SOURCES ${_source} LIBRARIES tvx_app CORPUS ${_corpus} MAX_LEN ${_max_len})
endforeach()
