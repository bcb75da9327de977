// The diagnostic log (Qt's messages appended to "<name>_qt.log" in the shared folder), the
// periodic-action gate and the debugging-data export.

#include "environment/DebuggingData.h"
#include "environment/Environment.h"
#include "environment/LocalTimeText.h"
#include "fileutils/FileUtils.h"
#include "widgets/MessageBoxDialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Writes Qt's messages to a log file, limits how often an action runs, and packs the user's data
// folder into a zip for support. initLogging() checks the old log and then installs
// redirectMessageOutput(), which from then on handles the messages of the whole process.
// createDebuggingData() runs the export in order: ask for a target, write the system report into
// the shared folder, copy and zip the data, then show the result. The log path follows from the
// application identity and log name, so these belong before initLogging().
const qint64 kLogSizeLimit = 1000000;   // bytes; a larger log restarts empty at the next start

// The five formats take the same arguments in the same order: time, message, file, line, function.
// A changed format must keep that order and those types, because redirectMessageOutput() passes
// one fixed list to whichever is chosen.
const char* formatFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "%s Debug: %s (%s:%u, %s)\n";
    case QtInfoMsg: return "%s Info: %s (%s:%u, %s)\n";
    case QtWarningMsg: return "%s Warning: %s (%s:%u, %s)\n";
    case QtCriticalMsg: return "%s Critical: %s (%s:%u, %s)\n";
    case QtFatalMsg: return "%s Fatal: %s (%s:%u, %s)\n";
    }
    return "%s Debug: %s (%s:%u, %s)\n";
}

// Qt finds a translation by context and source text together, so changing "Environment" here would
// detach the texts below from their existing translations.
QString tr(const char* text) { return QCoreApplication::translate("Environment", text); }

} // namespace

// Qt calls this on the thread that logged, possibly on several at once, so the line is built
// entirely in local variables.
void Environment::redirectMessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray path = QDir::toNativeSeparators(logFilePath()).toUtf8();
    const QByteArray time = lmv::isoLocalTimeNow();
    const QByteArray text = message.toLocal8Bit();
    const bool hasFile = context.file != nullptr;
    const char* file = hasFile ? context.file : "(null)";
    const char* function = context.function ? context.function : "(null)";
    const unsigned line = hasFile ? static_cast<unsigned>(context.line) : 0u;

    // The line is formatted whole and appended with one write on a descriptor opened with
    // O_APPEND, so lines of several threads and of the server and its command-line mode never
    // interleave. The file is opened per message: it may be moved or deleted at any time.
    const char* format = formatFor(type);
    // The first snprintf() only measures. If it returns 80, the buffer gets 81 bytes for the
    // closing zero, but just 80 are written to the file. A negative result means formatting
    // failed, and the message is dropped.
    const int needed = std::snprintf(nullptr, 0, format, time.constData(), text.constData(), file, line, function);
    if (needed > 0) {
        std::string buffer(static_cast<size_t>(needed) + 1, '\0');
        std::snprintf(&buffer[0], buffer.size(), format, time.constData(), text.constData(), file, line, function);
        // O_CREAT makes a missing file but not a missing folder; if opening fails, the message is
        // lost silently. O_CLOEXEC keeps the descriptor from being inherited by programs started
        // meanwhile.
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const char* data = buffer.data();
            size_t left = static_cast<size_t>(needed);
            // Normally one pass is enough. After a short write, say 100 of 120 bytes, the next
            // pass sends the remaining 20; an error ends the loop and gives up the rest.
            while (left > 0) {
                const ssize_t written = ::write(fd, data, left);
                if (written <= 0)
                    break;
                data += written;
                left -= static_cast<size_t>(written);
            }
            ::close(fd);
        }
    }
    // The abort comes last so that the fatal message is handed to the log before the process ends.
    if (type == QtFatalMsg)
        std::abort();
}

void Environment::initLogging()
{
    const QFileInfo log(logFilePath());
    // The old log is dealt with before the handler goes in, so the messages logged below already
    // land in the new file. A log of exactly 1000000 bytes is kept.
    if (log.exists() && log.size() > kLogSizeLimit)
        QFile::remove(log.absoluteFilePath());

    qInstallMessageHandler(&Environment::redirectMessageOutput);

    // Outside the Halcyra programs this is the store and key that setLocale() writes. It is only
    // read here, to record the chosen language in the log.
    const QSettings localeStore(QStringLiteral("Corvantis"), QStringLiteral("Corvantis Apps Manager"));
    const QVariant selected = localeStore.value(QStringLiteral("SelectedLocale"));
    if (selected.isValid())
        qDebug() << "LOCALE from settings" << selected.toString();
    qDebug() << "Product Patchset" << "unknown";
}

// Returns true when more than the given minutes have passed since the last true for this key. The
// time is stored before the caller acts, so an action that then fails is not offered again until
// the interval is over.
bool Environment::doOnceaNumerOfMinutes(const QString& key, int minutes)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QSettings settings;
    bool ok = false;
    qint64 last = settings.value(key).toString().toLongLong(&ok);
    // A missing or unreadable entry counts as time 0, which makes the first call for a key return
    // true.
    if (!ok)
        last = 0;
    // For 5 minutes the limit is 300000 ms: a gap of exactly that is refused, 300001 passes. The
    // cast comes before the multiplication because 40000 minutes in milliseconds would already
    // overflow a 32-bit int.
    if (now - last > static_cast<qint64>(minutes) * 60000) {
        settings.setValue(key, QString::number(now));
        return true;
    }
    return false;
}

void Environment::createDebuggingData()
{
    const QString zipPath = QFileDialog::getSaveFileName(nullptr, tr("Save Debugging Data"),
                                                         QDir::homePath() + QStringLiteral("/debugging_data.zip"),
                                                         tr("ZIP files (*.zip)"));
    if (zipPath.isEmpty())
        return;

    // The report must be written before archiving: the shared folder lies inside lumivoLocation(),
    // so the file is copied into the zip with the rest. Its result is not checked, and the export
    // goes on without a report.
    lmv::env_detail::writeSystemInformation(lumivoSharedLocation(false) + QStringLiteral("/fr_info.txt"));

    QTemporaryDir staging;
    if (!staging.isValid()) {
        qWarning() << "Failed to create a temporary directory";
        return;
    }
    const bool zipped = lmv::env_detail::archiveDataFolder(lumivoLocation(), staging.path(), zipPath);

    QString message;
    if (zipped) {
        // The path is escaped because it goes into rich text, where a folder name containing & or
        // < would otherwise be read as markup.
        const QString link = QStringLiteral("<a href=\"%1\"><span style=\"color:#03C7A7;\">%2</span></a>")
                                 .arg(zipPath.toHtmlEscaped(), tr("Show in Finder"));
        // Both values go into one arg() call, which fills the places in a single pass. With
        // chained calls, a "%2" in the file name would be taken for a placeholder.
        message = QStringLiteral("<html><body>%1</body></html>")
                      .arg(tr("Debugging data saved to:<br>%1<br>%2").arg(zipPath.toHtmlEscaped(), link));
    } else {
        message = tr("Failed to create the zip file.");
    }
    QMap<MessageBoxDialog::ButtonType, QString> buttons;
    buttons.insert(MessageBoxDialog::Ok, tr("OK"));
    MessageBoxDialog dialog(tr("Debugging Data"), message, buttons, nullptr);
    dialog.setWindowTitle(windowTitle());
    QObject::connect(&dialog, &MessageBoxDialog::linkActivated,
                     [](const QString& target) { revealFileInNativeFileManager(target); });
    dialog.exec();
    // The staging folder goes with `staging` here; "fr_info.txt" stays in the shared folder.
}

namespace lmv::env_detail {

QString systemInformationText()
{
    QString text;
    QTextStream out(&text);
    out << "Version: " << QCoreApplication::applicationVersion() << "\n";
    out << "\n";
    out << "OS: " << QSysInfo::prettyProductName() << "\n";
    out << "Kernel: " << QSysInfo::kernelType() << " " << QSysInfo::kernelVersion() << "\n";
    out << "CPU Architecture: " << QSysInfo::currentCpuArchitecture() << "\n";
    out << "CPU Logical Cores: " << QThread::idealThreadCount() << "\n";
    out << "\n";
    QScreen* screen = nullptr;
    int screenCount = 0;
    // In a program without a GUI application object the cast yields null, so screens are not
    // queried, the screen block is left out and the count stays 0.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        screen = QGuiApplication::primaryScreen();
        screenCount = QGuiApplication::screens().size();
    }
    if (screen) {
        const QSize size = screen->size();
        out << "Screen Resolution: " << size.width() << "x" << size.height() << "\n";
        out << "Physical DPI: " << screen->physicalDotsPerInch() << "\n";
        out << "Logical DPI: " << screen->logicalDotsPerInch() << "\n";
        out << "Device Pixel Ratio: " << screen->devicePixelRatio() << "\n";
        out << "Refresh Rate: " << screen->refreshRate() << " Hz" << "\n";
    }
    out << "Screen Count: " << screenCount << "\n";
    out << "\n";
    out << "Qt Version: " << qVersion() << "\n";
    out << "Build ABI: " << QSysInfo::buildAbi() << "\n";
    out.flush();
    return text;
}

bool writeSystemInformation(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    const QByteArray bytes = systemInformationText().toUtf8();
    // True only if the whole text was accepted; the comparison uses the UTF-8 byte count, which
    // can exceed the number of characters.
    return file.write(bytes) == bytes.size();
}

bool archiveDataFolder(const QString& dataFolder, const QString& stagingFolder, const QString& zipPath)
{
    // A copy that stops early is still archived as far as it went: partial data helps support
    // more than none.
    FileUtils::copyDir(dataFolder, stagingFolder, false, true);

    // The zip is built in a folder of its own, so it cannot end up inside the staging folder it is
    // packing. Until the final rename nothing touches zipPath, so a failed zip leaves an older
    // file there as it was.
    QTemporaryDir archiveDir;
    if (!archiveDir.isValid()) {
        qWarning() << "Failed to create a temporary directory";
        return false;
    }
    const QString freshZip = archiveDir.filePath(QStringLiteral("debugging_data.zip"));
    if (!FileUtils::zip(stagingFolder, freshZip))
        return false;
    const QString target = QFileInfo(zipPath).absoluteFilePath();
    // The move has to happen before returning, because archiveDir deletes its folder and whatever
    // is still in it when it goes out of scope.
    return FileUtils::forceRename(freshZip, target);
}

} // namespace lmv::env_detail
