# The VST3 module and the standalone app: one processor, engine and editor.

# LV2 as well on Linux, where LV2 hosts are at home.
set(TALLOWMERE_PLUGIN_FORMATS VST3 Standalone)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND TALLOWMERE_PLUGIN_FORMATS LV2)
endif()

juce_add_plugin(TallowmereDrumKit
    PRODUCT_NAME "Tallowmere Drum Kit"
    COMPANY_NAME "Tallowmere"
    COMPANY_WEBSITE "https://${TALLOWMERE_WEB_HOST}/lab/drumkit/"
    COMPANY_EMAIL ""
    BUNDLE_ID "com.tallowmere.drumkit"
    DESCRIPTION "Tallowmere Drum Kit"
    VERSION 1.0.0
    PLUGIN_MANUFACTURER_CODE Tlwm
    PLUGIN_CODE Tlvp
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Instrument Drum
    FORMATS ${TALLOWMERE_PLUGIN_FORMATS}
    LV2URI "${TALLOWMERE_LV2_URI}"
    COPY_PLUGIN_AFTER_BUILD FALSE)

# Debian's JUCE falls back to the product name as the LV2 URI before it reads
# JuceLV2Defines.h, so the URI is defined on the command line instead.
if(TARGET TallowmereDrumKit_LV2)
    target_compile_definitions(TallowmereDrumKit_LV2 PRIVATE JucePlugin_LV2URI="${TALLOWMERE_LV2_URI}")
endif()

target_sources(TallowmereDrumKit PRIVATE
    processor/DrumKitProcessor.cpp
    processor/HostPosition.cpp
    editor/DrumKitEditor.cpp)

# The editor's painting: its cached layers and how they reach the screen.
target_sources(TallowmereDrumKit PRIVATE
    editor/DrumKitEditorPaint.cpp
    editor/EditorOnScreen.cpp
    editor/FramePlan.cpp)

target_include_directories(TallowmereDrumKit PUBLIC
    ${CMAKE_SOURCE_DIR}/processor
    ${CMAKE_SOURCE_DIR}/editor)

target_compile_definitions(TallowmereDrumKit
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_JACK=1
        JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
        ${TALLOWMERE_JUCE_VERSION_DEFINITIONS})

target_link_libraries(TallowmereDrumKit
    PUBLIC
        drum_engine
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The plug-in's own classes with the JUCE modules they were compiled with, for
# the in-process tests and benchmarks: JUCE is compiled once, in the shared
# code library, instead of once more in every executable that links it.
add_library(drum_kit_plugin_code INTERFACE)
target_link_libraries(drum_kit_plugin_code INTERFACE TallowmereDrumKit)
target_include_directories(drum_kit_plugin_code INTERFACE
    $<TARGET_PROPERTY:TallowmereDrumKit,INCLUDE_DIRECTORIES>)
target_compile_definitions(drum_kit_plugin_code INTERFACE
    $<TARGET_PROPERTY:TallowmereDrumKit,COMPILE_DEFINITIONS>)

# Test builds route JUCE assertions to the logger, where the tests fail on them.
if(TALLOWMERE_BUILD_TESTS)
    target_compile_definitions(TallowmereDrumKit PUBLIC JUCE_LOG_ASSERTIONS=1)
endif()
