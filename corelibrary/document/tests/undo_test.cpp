// Undo steps, their merging within 700 ms (with an injected clock), options and the stack limit.
#include "document/BaseCommand.h"
#include "document/StackManager.h"

#include <QPointer>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// Time as the tests see it, moved by hand so that merging does not depend on how fast a test runs.
qint64 g_now = 0;
qint64 testClock() { return g_now; }

// A minimal undoable object whose state is one int, recorded as the image document records its.
class Counter : public Undoable, public UndoState<int> {
public:
    Counter() : stack(new StackManager(this)), state(QSharedPointer<int>::create(0)) {}
    void setState(QSharedPointer<int> next, QString text, PushOption option) override
    {
        // Emitted before the new state is stored, because the command needs the old one as well.
        // Undo and redo come back through setState with PushNoRecord, and this check keeps them
        // from recording commands of their own.
        if (option != PushNoRecord)
            emit stateChanged(new BaseCommand<int>(text, option, this, next, state), option);
        state = next;
    }
    void change(int value, const QString& text, PushOption option, qint64 at)
    {
        // The clock is set first, as the command is created inside setState and takes its time
        // there.
        g_now = at;
        setState(QSharedPointer<int>::create(value), text, option);
    }
    int value() const { return *state; }
    QUndoStack* undoStack() const { return stack->undoStack(); }

    StackManager* stack;
    QSharedPointer<int> state;
};

class UndoTest : public ::testing::Test {
protected:
    void SetUp() override { undo::setClock(&testClock); }
    // The clock is a process-wide pointer; null puts the system clock back for whatever runs next.
    void TearDown() override { undo::setClock(nullptr); }
};

} // namespace

TEST_F(UndoTest, MergingTable)
{
    // The interval is measured from the previous step, not from the first one of the run: steps at
    // 0, 600 and 1200 merge although they span more than 700 ms. One undo then leads to 0, the
    // state before the whole run, whereas unmerged steps lead back to 1.
    struct Step {
        int value;
        const char* text;
        PushOption option;
        qint64 at;
    };
    struct Case {
        const char* why;
        std::vector<Step> steps;
        int count;       // undo steps on the stack
        int afterUndo;   // value after one undo
    } cases[] = {
        {"500 ms apart merge", {{1, "a", PushMergeable, 0}, {2, "a", PushMergeable, 500}}, 1, 0},
        {"three at 600 ms merge (1,200 ms in all)",
         {{1, "a", PushMergeable, 0}, {2, "a", PushMergeable, 600}, {3, "a", PushMergeable, 1200}}, 1, 0},
        {"700 ms still merges", {{1, "a", PushMergeable, 0}, {2, "a", PushMergeable, 700}}, 1, 0},
        {"701 ms does not", {{1, "a", PushMergeable, 0}, {2, "a", PushMergeable, 701}}, 2, 1},
        {"a negative interval merges", {{1, "a", PushMergeable, 1000}, {2, "a", PushMergeable, 10}}, 1, 0},
        {"option 0 never merges", {{1, "a", PushMergeNever, 0}, {2, "a", PushMergeNever, 10}}, 2, 1},
        {"option 0 after 1", {{1, "a", PushMergeable, 0}, {2, "a", PushMergeNever, 10}}, 2, 1},
        {"different texts", {{1, "a", PushMergeable, 0}, {2, "b", PushMergeable, 10}}, 2, 1},
        {"option 2 records nothing", {{1, "a", PushMergeable, 0}, {2, "a", PushNoRecord, 10}}, 1, 0},
    };
    for (const Case& c : cases) {
        // A new object for every row, so no command of an earlier row can merge with this one.
        Counter counter;
        for (const Step& s : c.steps)
            counter.change(s.value, s.text, s.option, s.at);
        EXPECT_EQ(counter.undoStack()->count(), c.count) << c.why;
        // Taken before the undo. In the unrecorded row it is 2, but redo can only bring back the
        // recorded 1.
        const int last = counter.value();
        counter.undoStack()->undo();
        EXPECT_EQ(counter.value(), c.afterUndo) << c.why;
        counter.undoStack()->redo();
        // Redo re-applies the newest recorded state of the run (an unrecorded change is not one).
        EXPECT_EQ(counter.value(), c.steps.back().option == PushNoRecord ? c.steps.front().value : last) << c.why;
        EXPECT_EQ(counter.undoStack()->count(), c.count) << c.why << ": undo and redo record nothing";
    }
}

TEST_F(UndoTest, HundredChangesKeepNinetyNine)
{
    Counter counter;
    // Steps are a second apart and set to never merge, so a hundred separate commands reach the
    // stack.
    for (int i = 1; i <= 100; ++i)
        counter.change(i, "step", PushMergeNever, i * 1000);
    EXPECT_EQ(counter.undoStack()->count(), 99);
    while (counter.undoStack()->canUndo())
        counter.undoStack()->undo();
    // The dropped command was the one from 0 to 1, so undoing the other 99 ends at 1 and 0 is out
    // of reach.
    EXPECT_EQ(counter.value(), 1) << "the first change fell off the bottom";
}

TEST_F(UndoTest, CommandIdIsTheDigestsFirstWord)
{
    // MD5("") = d41d8cd9..., MD5("crop") = ebc3be...: read big-endian as signed ints.
    EXPECT_EQ(undo::commandId(QString()), static_cast<int>(0xd41d8cd9u));
    EXPECT_EQ(undo::commandId(QStringLiteral("abc")), static_cast<int>(0x90015098u));
    // Equal texts must share an id, as it is the key by which steps are considered for merging.
    EXPECT_EQ(undo::commandId(QStringLiteral("x")), undo::commandId(QStringLiteral("x")));
    EXPECT_NE(undo::commandId(QStringLiteral("x")), undo::commandId(QStringLiteral("y")));
    // The stack is the Undoable's child; it goes with it.
    auto* counter = new Counter;
    // QPointer turns null when its object is destroyed, so it can be queried after the delete,
    // where a raw pointer would dangle.
    QPointer<QUndoStack> stack = counter->undoStack();
    EXPECT_EQ(stack->parent(), counter);
    delete counter;
    EXPECT_TRUE(stack.isNull());
}
