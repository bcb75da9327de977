#pragma once
// Draws the vector icons of the library's widgets into a painter. Each icon file is parsed once
// per cache and then rendered into the target rectangle as vector graphics, sharp at any size.
// A file that cannot be read or parsed is remembered as such (its load is not repeated) and
// draws nothing. Used on the user-interface thread only: there is no locking.

#include <QMap>
#include <QObject>
#include <QString>

class QPainter;
class QRect;
class QSvgRenderer;

class SvgIconCache : public QObject {
    Q_OBJECT
public:
    explicit SvgIconCache(QObject* parent = nullptr);
    ~SvgIconCache() override;

    // The process-wide cache, made on first use and never destroyed.
    static SvgIconCache* sharedInstance();

    // True when the icon was rendered; false for a path that does not end in ".svg" (case-
    // sensitive), for a file that does not load as SVG, and without a painter.
    bool drawIcon(const QString& path, const QRect& target, QPainter* painter);
    // How many paths have an entry, loaded or not.
    int cachedCount() const { return m_renderers.size(); }

private:
    QMap<QString, QSvgRenderer*> m_renderers;
};
