#pragma once
// Turns a display name into a file name without folder or suffix. Preset groups, tool presets,
// crop presets, exported channels and per-channel logs are all named through it, so that the same
// display name gives the same file name in every program of the family.

#include <QRegularExpression>
#include <QString>

class PresetFileNameSanitizer {
public:
    PresetFileNameSanitizer() = delete;

    // Simplifies white space, removes ' ! * , ? | ¡ ¿ < > \ / : ; ^ and one leading full stop;
    // "preset" when nothing is left. No length limit.
    static QString sanitizeFileName(QString name);

    // The same set without the circumflex, for callers that test names as they are typed.
    static QString illegalCharacters();
    // Any run of characters other than \ / ? * < > " and :.
    static QRegularExpression regularExpression();
    static int maxLength() { return 255; }
};
