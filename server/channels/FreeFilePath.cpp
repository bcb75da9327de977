#include "channels/FreeFilePath.h"

#include <QFile>
#include <QFileInfo>

#include <sys/xattr.h>

namespace {
// The longest file name the file systems in use take, in bytes of the name's encoding.
constexpr int kNameMax = 255;

// Drops the last whole character.
void chopCharacter(QString& text) { text.chop(text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() ? 2 : 1); }

// stem + tag + ending, the stem shortened by whole characters where the name would pass the
// limit: a photograph whose own name nearly fills it must still find a free name beside another,
// not fail to be filed at all. Where the ending leaves no room for the tag beside the stem's first
// character (a suffix of hundreds of characters), the ending gives up characters at its end too,
// its dot kept.
QString fittedName(QString stem, const QString& tag, QString ending)
{
    const auto size = [&] { return QFile::encodeName(stem + tag + ending).size(); };
    while (stem.size() > 2 && size() > kNameMax)
        chopCharacter(stem);
    if (stem.size() == 2 && !stem.at(1).isLowSurrogate() && size() > kNameMax)
        chopCharacter(stem);
    while (ending.size() > 1 && size() > kNameMax)
        chopCharacter(ending);
    while (!stem.isEmpty() && size() > kNameMax)
        chopCharacter(stem);
    return stem + tag + ending;
}
}  // namespace

void setFilingMark(const QString& path, const char* name, const QByteArray& value)
{
    ::lsetxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0);
}

QByteArray filingMark(const QString& path, const char* name)
{
    const QByteArray file = QFile::encodeName(path);
    const ssize_t size = ::lgetxattr(file.constData(), name, nullptr, 0);
    if (size <= 0)
        return QByteArray();
    QByteArray value(int(size), '\0');
    const ssize_t n = ::lgetxattr(file.constData(), name, value.data(), size_t(value.size()));
    return n > 0 ? value.left(int(n)) : QByteArray();
}

bool isTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool sameBytes(const QString& a, const QString& b)
{
    const QFileInfo ia(a);
    const QFileInfo ib(b);
    if (!ia.isFile() || !ib.isFile() || ia.isSymLink() || ib.isSymLink() || ia.size() != ib.size())
        return false;
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 kChunk = 1 << 20;
    while (!fa.atEnd()) {
        if (fa.read(kChunk) != fb.read(kChunk))
            return false;
    }
    return fb.atEnd();
}

QString freeFilePath(const QString& wanted) { return freeFilePath(wanted, {}); }

QString freeFilePath(const QString& wanted, const std::function<bool(const QString&)>& alsoTaken)
{
    return firstFreePath(wanted, [&alsoTaken](const QString& path) { return isTaken(path) || (alsoTaken && alsoTaken(path)); });
}

QString firstFreePath(const QString& wanted, const std::function<bool(const QString&)>& taken)
{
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
        const QString candidate = folder + fittedName(stem, QStringLiteral(" (%1)").arg(n), ending);
        if (!taken(candidate))
            return candidate;
    }
}
