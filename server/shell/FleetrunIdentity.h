#pragma once
// The server's identity, fixed before anything else at every start: it decides where settings,
// channels and logs live, for the server, its command-line mode and its set-up program alike.

namespace fleetrun {

inline constexpr char Organization[] = "Lumivo";
inline constexpr char ApplicationName[] = "Lumivo Fleetrun v5";
inline constexpr char Version[] = "6.2.0.3399";

} // namespace fleetrun
