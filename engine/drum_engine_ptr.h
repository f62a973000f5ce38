// Tallowmere Drum Kit — an owning pointer to a DrumEngine, for C++ callers.

#ifndef TALLOWMERE_DRUM_ENGINE_PTR_H
#define TALLOWMERE_DRUM_ENGINE_PTR_H

#include "drum_engine.h"

#include <memory>

struct DrumEngineDeleter
{
    void operator() (DrumEngine* engine) const noexcept { drum_engine_destroy (engine); }
};

// Null when drum_engine_create failed.
using DrumEnginePtr = std::unique_ptr<DrumEngine, DrumEngineDeleter>;

#endif
