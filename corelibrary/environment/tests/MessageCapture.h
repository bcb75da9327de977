/*
 * Installs a Qt message handler for the lifetime of an object and stores what it receives in a
 * static list under a mutex, since messages may come from several threads. The list and the
 * previous handler are shared by the whole class, so one capture must end before the next begins.
 */
#pragma once
// Collects the Qt messages logged while it lives ("<level>: <text>"), then puts the previous
// handler back.

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

class MessageCapture {
public:
    MessageCapture() { s_previous = qInstallMessageHandler(&MessageCapture::handle); }
    ~MessageCapture()
    {
        qInstallMessageHandler(s_previous);
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
    }
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    bool contains(const QString& text) const
    {
        // Searches a copy, so the mutex is free again while the texts are compared.
        for (const QString& line : lines())
            if (line.contains(text))
                return true;
        return false;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Indexed by QtMsgType, whose values run Debug 0, Warning 1, Critical 2, Fatal 3, Info 4;
        // the order here must match.
        static const char* names[] = {"Debug", "Warning", "Critical", "Fatal", "Info"};
        QMutexLocker lock(&s_mutex);
        s_lines << QString::fromLatin1(names[type]) + QStringLiteral(": ") + message;
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
};
