#include "UiResources.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPalette>

// Q_INIT_RESOURCE names functions at global scope; it also makes the linker keep the resource data
// of this static library.
static void initUiResources()
{
    Q_INIT_RESOURCE(ui);
    Q_INIT_RESOURCE(ui_generated);
}

namespace lumivo {

void registerUiResources() { initUiResources(); }

void applyApplicationLook(QApplication* app)
{
    QFile style(QStringLiteral(":/Style/fleetrun-stylesheet.css"));
    if (style.open(QIODevice::ReadOnly)) {
        QByteArray css = style.readAll();
        const int nul = css.indexOf('\0');
        if (nul >= 0)
            css.truncate(nul);
        app->setStyleSheet(QString::fromUtf8(css));
    }
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::Disabled, QPalette::Light, QBrush(QColor(255, 0, 0, 0)));
    QApplication::setPalette(palette);
    QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/OpenSans-Regular.ttf"));
    QApplication::setFont(QFontDatabase().font(QStringLiteral("Open Sans"), QStringLiteral("normal"), 12));
}

} // namespace lumivo
