#include "ShaderResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function at global scope; it also makes the linker keep the resource
// data of this static library.
static void initShaderResources() { Q_INIT_RESOURCE(shaders); }

namespace lumivo {

void registerShaderResources() { initShaderResources(); }

} // namespace lumivo
