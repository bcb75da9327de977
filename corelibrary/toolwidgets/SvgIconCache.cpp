#include "toolwidgets/SvgIconCache.h"

#include <QPainter>
#include <QRect>
#include <QSvgRenderer>

SvgIconCache::SvgIconCache(QObject* parent)
    : QObject(parent)
{
}

SvgIconCache::~SvgIconCache() { qDeleteAll(m_renderers); }

SvgIconCache* SvgIconCache::sharedInstance()
{
    static SvgIconCache* cache = new SvgIconCache;
    return cache;
}

bool SvgIconCache::drawIcon(const QString& path, const QRect& target, QPainter* painter)
{
    if (!path.endsWith(QLatin1String(".svg"), Qt::CaseSensitive))
        return false;
    QSvgRenderer* renderer = nullptr;
    auto it = m_renderers.constFind(path);
    if (it != m_renderers.constEnd()) {
        renderer = it.value();
        if (!renderer)
            return false;
    } else {
        // Stored even when the file is missing or broken, so the failed load is not repeated.
        renderer = new QSvgRenderer(path);
        m_renderers.insert(path, renderer);
    }
    // A missing or broken icon draws nothing; saying so lets the caller draw something else.
    if (!renderer->isValid() || !painter)
        return false;
    renderer->render(painter, QRectF(target));
    return true;
}
