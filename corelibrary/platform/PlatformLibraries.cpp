#include "platform/PlatformLibraries.h"

#include <lumivo/LibraryNames.h>

#include <dlfcn.h>

PlatformLibraryProblem findPlatformLibraryProblem(const QString& libraryFolder)
{
    for (const char* name : {LUMIVO_ENGINE_LIBRARY_NAME, LUMIVO_REDEYE_LIBRARY_NAME}) {
        const QString path = libraryFolder + QLatin1Char('/') + QLatin1String(name);
        // A library the platform already holds is only counted up and down again here.
        void* library = dlopen(path.toUtf8().constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!library) {
            const char* error = dlerror();
            return {path, error ? QString::fromUtf8(error) : QStringLiteral("unknown error")};
        }
        dlclose(library);
    }
    return {};
}
