#include "ToolWidgetResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function at global scope; it also makes the linker keep the resource
// data of this static library.
static void initToolWidgetResources() { Q_INIT_RESOURCE(toolwidgets); }

namespace lumivo {

void registerToolWidgetResources() { initToolWidgetResources(); }

} // namespace lumivo
