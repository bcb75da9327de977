#pragma once
// The correction of a four-layer parameter stack as source text that sets the same correction on
// the parameter record of the correction engine's SDK, in a C# and .NET or a C and C++ flavour.
// It serves outside callers; the worker and the server never call it.

#include <QString>

class QLMVParams;

QString getAPIStringV10(QLMVParams* stack, bool forCSharp);
