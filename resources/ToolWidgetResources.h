#pragma once
// The compiled-in icons of the editor tool widgets, under ":/Style/Images/". A program that
// builds tool panels registers them once at start.

namespace lumivo {

void registerToolWidgetResources();

} // namespace lumivo
