/*
 * Builds the library, support and cache paths from Environment, passes them to the platform's RAW
 * start-up call and logs whether a handle came back; the destructor ends the session only if one
 * did.
 */
#include "platform/AutoVarivoHandle.h"

#include "environment/Environment.h"
#include "lumivo/LibraryNames.h"
#include "platform/ILMVPlatform.h"

#include <QDebug>
#include <QString>

#include <string>

AutoVarivoHandle::AutoVarivoHandle(LMVCallbackWithData callback)
{
    const QString library = Environment::binDirectory() + QStringLiteral("/") + QStringLiteral(LUMIVO_RAW_SDK_LIBRARY_NAME);
    const QString support = Environment::resourcesDirectory() + QStringLiteral("/supportfiles");
    const QString cache = Environment::rawCacheLocation();
    // The SDK takes its folders as wide-character strings.
    std::wstring supportWide = support.toStdWString(), cacheWide = cache.toStdWString();
    qDebug().noquote() << "!(defined(Q_OS_WIN) && defined(_DEBUG))";
    qDebug().noquote() << QStringLiteral("varivoLibPath=%1").arg(library);
    qDebug().noquote() << QStringLiteral("corelSupportPath=%1").arg(support);
    // Both strings and the callback are passed as addresses of this constructor's locals, which
    // are valid only until it returns.
    m_handle = LmvPlatformRawInit(library.toUtf8().constData(), &supportWide, &cacheWide, &callback);
    qDebug().noquote() << (m_handle ? "COREL handle OK" : "COREL handle NULL");
}

AutoVarivoHandle::~AutoVarivoHandle()
{
    if (m_handle)
        LmvPlatformRawTerminate(m_handle);
}
