#include "presets/PresetFileNameSanitizer.h"

namespace {

// The characters sanitizeFileName removes, each matched literally.
const QString& removedCharacters()
{
    static const QString chars = QStringLiteral("'!*,?|\u00A1\u00BF<>\\/:;^");
    return chars;
}

} // namespace

QString PresetFileNameSanitizer::sanitizeFileName(QString name)
{
    static const QRegularExpression removed(
        QLatin1Char('[') + QRegularExpression::escape(removedCharacters()) + QLatin1Char(']'));
    // Simplification comes first, so blanks left behind by a removed character stay as they are.
    name = name.simplified();
    name.remove(removed);
    if (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        return QStringLiteral("preset");
    return name;
}

QString PresetFileNameSanitizer::illegalCharacters()
{
    QString chars = removedCharacters();
    chars.remove(QLatin1Char('^'));
    return chars;
}

QRegularExpression PresetFileNameSanitizer::regularExpression()
{
    return QRegularExpression(QStringLiteral("[^\\\\/?*<>\":]*"));
}
