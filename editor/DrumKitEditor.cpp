#include "DrumKitEditor.h"
