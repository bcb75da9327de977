#pragma once
// One undo step: the states before and after a change. Quick runs of changes with the same text
// merge into one step: each newer change within 700 ms of the step's last moves its end forward.

#include "document/Undoable.h"

#include <QUndoCommand>

template <typename T>
class BaseCommand : public QUndoCommand {
public:
    BaseCommand(const QString& text, PushOption option, UndoState<T>* target, QSharedPointer<T> newState,
                QSharedPointer<T> oldState)
        : cmdId(text), option(option), timestamp(undo::now()), target(target), newState(std::move(newState)),
          oldState(std::move(oldState))
    {
    }

    void undo() override { target->setState(oldState, QString(), PushNoRecord); }

    // The first redo is the push's own; the change is already applied by then.
    void redo() override
    {
        if (skipRedo) {
            skipRedo = false;
            return;
        }
        target->setState(newState, QString(), PushNoRecord);
    }

    int id() const override { return undo::commandId(cmdId); }

    // `other` is the newer command; every command of the stack is of this class.
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* newer = static_cast<const BaseCommand<T>*>(other);
        if (option == PushMergeNever || newer->option == PushMergeNever)
            return false;
        if (newer->timestamp - timestamp > 700)
            return false;
        timestamp = newer->timestamp;
        newState = newer->newState;
        return true;
    }

    QString cmdId;
    bool skipRedo = true;
    PushOption option;
    qint64 timestamp;
    UndoState<T>* target;
    QSharedPointer<T> newState;
    QSharedPointer<T> oldState;
};
