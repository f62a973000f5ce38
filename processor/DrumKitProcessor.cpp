#include "DrumKitProcessor.h"
#include "DrumKitEditor.h"
