/*
 * Answers each environment question with a fixed value, reading no state.
 */
#include "parameters/ParamEnvironment.h"

namespace lmv::paramenv {

int lvversion() { return 6; }

bool isHalcyra() { return false; }

bool isPhotoshopPlugin() { return false; }

} // namespace lmv::paramenv
