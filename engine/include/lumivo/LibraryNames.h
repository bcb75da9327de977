/*
 * LibraryNames.h - the file names under which the libraries of the system are opened at run time.
 *
 * The platform layer binds the correction engine and the red-eye library by name, and the engine,
 * the platform layer and the scene-detection holder open the AI library by name. Each file lies in
 * the library folder of the install (lib/lumivo/ beside bin/), so one name per library, here.
 */
#ifndef LUMIVO_LIBRARYNAMES_H
#define LUMIVO_LIBRARYNAMES_H

#define LUMIVO_ENGINE_LIBRARY_NAME "libLumivoPro.so"
#define LUMIVO_REDEYE_LIBRARY_NAME "libRedEye.so"
#define LUMIVO_AIENGINE_LIBRARY_NAME "libLMVAIEngine.so"
/* The outside RAW SDK a RAW library handle may be opened from; not part of this system. */
#define LUMIVO_RAW_SDK_LIBRARY_NAME "libvarivosdk.so"

/* The library folder relative to the programs' folder, and the resources folder relative to the
 * library folder. */
#define LUMIVO_LIBRARY_FOLDER_FROM_BIN "../lib/lumivo"
#define LUMIVO_RESOURCES_FOLDER_FROM_LIBRARY "../../share/lumivo"

#endif /* LUMIVO_LIBRARYNAMES_H */
