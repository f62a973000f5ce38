# What differs between the JUCE versions the project builds with (Debian 12's
# JUCE 7.0.5, Debian 13's JUCE 8.0.x), in one place. Included right after
# find_package(JUCE), which sets JUCE_VERSION.

# The scripts read it from the cache (the package check expects the files of
# the JUCE the build used).
set(TALLOWMERE_JUCE_VERSION "${JUCE_VERSION}" CACHE INTERNAL "JUCE version of this build")

# JUCE 8 refuses MinGW (juce_TargetPlatform.h: "MinGW is not supported"), so
# the Windows files are cross-built with JUCE 7.
if(MINGW AND JUCE_VERSION VERSION_GREATER_EQUAL 8)
    message(FATAL_ERROR "JUCE ${JUCE_VERSION} does not support MinGW; cross-build the Windows files "
        "with JUCE 7 (Debian 12's juce-modules-source)")
endif()

# Compile definitions for the plug-in targets.
set(TALLOWMERE_JUCE_VERSION_DEFINITIONS "")
if(JUCE_VERSION VERSION_LESS 8)
    # JUCE 7 shows its splash screen unless this is 0, which its GPLv3 licence
    # allows; JUCE 8 has no splash screen and warns that the setting is ignored.
    list(APPEND TALLOWMERE_JUCE_VERSION_DEFINITIONS JUCE_DISPLAY_SPLASH_SCREEN=0)
endif()

# JUCE 8 also writes Contents/Resources/moduleinfo.json into the VST3 bundle
# (juce_vst3_helper, run after the module links); the install rule copies the
# whole bundle, so the file needs nothing here.
