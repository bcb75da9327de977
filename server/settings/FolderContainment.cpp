/*
 * Compares folders as text prefixes after bringing both paths into one form.
 */
#include "settings/FolderContainment.h"

#include "fileutils/FileUtils.h"

#include <QDir>

namespace settings {

bool folderContains(const QString& parent, const QString& child)
{
    if (parent.trimmed().isEmpty() || child.trimmed().isEmpty())
        return false;
    const bool parentAbsolute = QDir::isAbsolutePath(parent);
    if (parentAbsolute != QDir::isAbsolutePath(child))
        return false;
    auto normal = [parentAbsolute](const QString& path) {
        QString p = parentAbsolute ? FileUtils::resolvedPath(path) : QDir::cleanPath(QDir::fromNativeSeparators(path));
        // The closing slash makes whole names count: /a/in/ is no prefix of /a/input/, but it is
        // one of /a/in/x/ and of itself. The root already ends in a slash.
        if (!p.endsWith(QLatin1Char('/')))
            p += QLatin1Char('/');
        return p;
    };
    return normal(child).startsWith(normal(parent));
}

bool foldersOverlap(const QString& a, const QString& b)
{
    return folderContains(a, b) || folderContains(b, a);
}

}  // namespace settings
