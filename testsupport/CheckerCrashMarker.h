// The bytes that make the stand-in container checker (lmvai_crashing_checker) die as the real
// checker dies on a container that crashes the importer. The mark is in the content, not the file
// name: the verdict cache knows a container by its bytes, so a container meant to crash must differ
// in its bytes from every container meant to load, whatever times the file system gives them.
// Tests carry it in a container's preset text, which the loader keeps as it stands.
#ifndef LUMIVO_TESTSUPPORT_CHECKERCRASHMARKER_H
#define LUMIVO_TESTSUPPORT_CHECKERCRASHMARKER_H

namespace testmodels {

inline constexpr char kCheckerCrashMarker[] = "<!-- the stand-in checker crashes on this container -->";

} // namespace testmodels

#endif
