#pragma once
// The few application-environment answers the parameter code needs. They stand in for the
// matching static members of Environment until the parameter code can call it directly; each
// returns what Environment returns in the worker and the server.

namespace lmv::paramenv {

// Current preset and parameter version.
int lvversion();

// True only in the partner product; never in the worker or the server.
bool isHalcyra();

// The image-editor plug-in mode; nothing in this system sets it.
bool isPhotoshopPlugin();

} // namespace lmv::paramenv
