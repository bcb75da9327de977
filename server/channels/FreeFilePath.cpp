#include "channels/FreeFilePath.h"

#include <QFileInfo>

namespace {
bool isTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}
}  // namespace

QString freeFilePath(const QString& wanted) { return freeFilePath(wanted, {}); }

QString freeFilePath(const QString& wanted, const std::function<bool(const QString&)>& alsoTaken)
{
    auto taken = [&alsoTaken](const QString& path) { return isTaken(path) || (alsoTaken && alsoTaken(path)); };
    if (!taken(wanted))
        return wanted;
    const QFileInfo info(wanted);
    // A name that is all suffix (".profile") or has none keeps it whole before the number.
    QString stem = info.completeBaseName();
    QString ending = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    if (stem.isEmpty()) {
        stem = info.fileName();
        ending.clear();
    }
    const QString folder = info.path() + QLatin1Char('/');
    for (int n = 2;; ++n) {
        const QString candidate = folder + stem + QStringLiteral(" (%1)").arg(n) + ending;
        if (!taken(candidate))
            return candidate;
    }
}
