#pragma once
// The undo framework of the image document: a change never edits the current state; it builds a
// new state and passes it with a command text and a PushOption to setState, which records a
// command holding the old and the new state and makes the new one current.

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class QUndoCommand;

enum PushOption {
    PushMergeNever = 0, // an undo step of its own
    PushMergeable = 1,  // may merge with the previous step of the same text within 700 ms
    PushNoRecord = 2,   // not recorded (undo and redo switch states with it)
};
Q_DECLARE_METATYPE(PushOption)

// Implemented by an object whose state can be switched by undo commands.
template <typename T>
class UndoState {
public:
    virtual void setState(QSharedPointer<T> state, QString text, PushOption option) = 0;
};

// Announces every recorded change; the receiver takes the command.
class Undoable : public QObject {
    Q_OBJECT
public:
    explicit Undoable(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void stateChanged(QUndoCommand* cmd, PushOption opt);
};

namespace undo {
// Milliseconds since the epoch that commands are stamped with; tests put their own clock in.
using Clock = qint64 (*)();
void setClock(Clock clock);
qint64 now();
// Merge key of a command text: the first four bytes of its UTF-8 MD5, big-endian.
int commandId(const QString& text);
// Registers PushOption with the meta-type system once.
void registerPushOption();
} // namespace undo
