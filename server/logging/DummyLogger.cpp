#include "logging/DummyLogger.h"

DummyLogger* DummyLogger::instance()
{
    // A function-local static is created once even when threads race for it, and destroyed at exit.
    static DummyLogger logger;
    return &logger;
}
