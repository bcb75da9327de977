/*
 * Supplies the clock and the merge key for undo commands and feeds recorded changes into a bounded
 * undo stack.
 */
#include "document/StackManager.h"

#include <QCryptographicHash>
#include <QUndoStack>

#include <string>

namespace {
qint64 systemClock() { return QDateTime::currentMSecsSinceEpoch(); }
undo::Clock g_clock = &systemClock;
} // namespace

namespace undo {

// A null clock brings the system clock back, so g_clock can be called without a check.
void setClock(Clock clock) { g_clock = clock ? clock : &systemClock; }

qint64 now() { return g_clock(); }

int commandId(const QString& text)
{
    const std::string bytes = text.toStdString();
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<int>(bytes.size())), QCryptographicHash::Md5);
    const auto* d = reinterpret_cast<const unsigned char*>(digest.constData());
    // Each byte is widened to unsigned before the shift, since 0xd4 << 24 does not fit a signed
    // int; the final cast can give a negative id.
    return static_cast<int>((static_cast<quint32>(d[0]) << 24) | (static_cast<quint32>(d[1]) << 16) |
                            (static_cast<quint32>(d[2]) << 8) | static_cast<quint32>(d[3]));
}

void registerPushOption()
{
    static const int id = qRegisterMetaType<PushOption>("PushOption");
    Q_UNUSED(id);
}

} // namespace undo

StackManager::StackManager(Undoable* undoable) : QObject(undoable), m_stack(new QUndoStack(undoable))
{
    undo::registerPushOption();
    // Set before anything is pushed, as QUndoStack accepts a limit only while it is empty.
    m_stack->setUndoLimit(99);
    connect(undoable, &Undoable::stateChanged, this, [this](QUndoCommand* cmd, PushOption opt) {
        if (opt != PushNoRecord)
            m_stack->push(cmd);
    });
}
