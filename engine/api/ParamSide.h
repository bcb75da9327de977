// Entry header of the parameter-side source files of the interface: the public interface with
// the public parameter record (see EngineState.h).
#pragma once

#include "lumivo/LumivoPro.h"
#include "api/EngineState.h"

#ifdef LUMIVO_ENGINE_CORE_SIDE
#error "a parameter-side file must not include the core's records"
#endif
