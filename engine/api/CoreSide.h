// Entry header of the core-side source files of the interface: the tone-and-colour core's records
// first, then the public interface in its core-side form (see EngineState.h).
#pragma once

#include "core/ImageRecords.h"
#include "noise/NoiseTypes.h"

#define LUMIVO_ENGINE_CORE_SIDE 1
#include "api/EngineState.h"
