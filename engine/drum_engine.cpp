#include "drum_engine.h"
