#include "settings/SettingsStyle.h"

#include <QFile>

// Outside any namespace, as the resource initialiser requires.
static void initSettingsQrc()
{
    Q_INIT_RESOURCE(settings);
}

namespace settings {

void registerResources()
{
    initSettingsQrc();
}

QString styleSheet()
{
    registerResources();
    QFile file(QStringLiteral(":/Style/settings.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace settings
