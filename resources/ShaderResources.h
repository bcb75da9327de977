#pragma once
// The compiled-in shaders (":/shaders/"): the fragment shader of the GPU processing delegate.

namespace lumivo {

void registerShaderResources();

} // namespace lumivo
