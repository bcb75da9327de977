#pragma once

// Who the worker process is: these fix where its settings and shared data live, and the version
// goes into the EXIF comment of every corrected image.
namespace WorkerIdentity {

constexpr const char* Organization = "Lumivo";
constexpr const char* Application = "Raviduvudeve";
constexpr const char* Version = "6.2.0.3399";
constexpr const char* ProductId = "Lumivo Deskvane v3";

} // namespace WorkerIdentity
