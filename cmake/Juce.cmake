# JUCE is configured here once and compiled once into the static target tvx_juce; every
# JUCE-using layer links that target and gets the include paths and settings from it.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
pkg_check_modules(JUCE_SYSTEM_DEPS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libcurl libpng libjpeg zlib)

# Only the modules some layer includes: every configuration (release, sanitizers, ThreadSanitizer)
# compiles them again. Nothing here hosts plug-ins, so neither juce_audio_processors (VST3, LV2
# and ARA hosting, the largest module) nor juce_audio_utils nor juce_cryptography is built.
add_library(tvx_juce STATIC ${CMAKE_CURRENT_LIST_DIR}/juce_unit.cpp)
target_link_libraries(tvx_juce PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats)
target_compile_definitions(tvx_juce PUBLIC
    JUCE_WEB_BROWSER=0 JUCE_USE_CURL=1 JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_ALSA=1 JUCE_JACK=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_STANDALONE_APPLICATION=1
    JUCE_APPLICATION_NAME_STRING="Tessavox Pro" JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
# Hand the modules' include paths and definitions on, but not their sources.
target_include_directories(tvx_juce SYSTEM INTERFACE $<TARGET_PROPERTY:tvx_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tvx_juce INTERFACE $<TARGET_PROPERTY:tvx_juce,COMPILE_DEFINITIONS>)
target_link_libraries(tvx_juce PUBLIC PkgConfig::JUCE_SYSTEM_DEPS)
# JUCE's own sources are not ours to warn about.
target_compile_options(tvx_juce PRIVATE -w)
# Nor to fix: JUCE's JSON reader multiplies a 20-digit integer past int64 (a number from a server
# reply or a hand-edited file is enough). -fwrapv makes that a defined wrap in every build, so the
# optimiser cannot turn it into anything worse; the value that comes out is range-checked by our
# readers like any other number. JUCE's FLAC writer shifts negative samples left (well defined on
# every compiler we use, undefined by the letter of C++17). The sanitizer and fuzz builds do not
# stop at either.
target_compile_options(tvx_juce PRIVATE -fwrapv)
if(TVX_SANITIZE OR TVX_FUZZ)
    target_compile_options(tvx_juce PRIVATE -fno-sanitize=shift-base,signed-integer-overflow)
endif()
