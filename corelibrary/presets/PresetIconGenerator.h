#pragma once
// Icon painters for presets. Each builds a QIcon with a normal pixmap (state Off) and a
// highlighted one (state On), keeps the first icon it builds and hands out copies from then on.
// Pixmaps are painted, so both are used on the user-interface thread only.

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QSize>
#include <QString>

// Paints the initials of a name (up to three words).
class PresetIconGenerator {
public:
    PresetIconGenerator(const QString& name, const QSize& size);

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QSize size() const { return m_size; }
    void setSize(const QSize& size) { m_size = size; }
    void setHighlightColor(const QString& color);

    QIcon icon() const;

    // The first character of each of the first three words, in upper case.
    static QString initials(const QString& name);

private:
    QString m_name;
    QSize m_size;
    QColor m_highlightColor;
    mutable QIcon m_icon;
};

// Renders a preset's SVG picture; the highlighted pixmap has every "#FFFFFF" replaced by the
// highlight colour text.
class PresetSvgIconGenerator {
public:
    PresetSvgIconGenerator(const QString& path, const QSize& size);
    PresetSvgIconGenerator(const QByteArray& svg, const QSize& size);

    QSize size() const { return m_size; }
    void setSize(const QSize& size) { m_size = size; }
    QByteArray file() const { return m_picture; }
    void setFile(const QByteArray& svg) { m_picture = svg; }
    void setHighlightColor(const QString& color) { m_highlightColor = color; }

    QIcon icon() const;

private:
    QSize m_size;
    QByteArray m_picture;
    QString m_highlightColor;
    mutable QIcon m_icon;
};
