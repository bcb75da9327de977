#pragma once
// Owns the undo stack of an Undoable (both are its Qt children) and pushes every recorded change.

#include "document/Undoable.h"

class QUndoStack;

class StackManager : public QObject {
    Q_OBJECT
public:
    explicit StackManager(Undoable* undoable);
    QUndoStack* undoStack() const { return m_stack; }

private:
    QUndoStack* m_stack;
};
