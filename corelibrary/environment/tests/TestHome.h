#pragma once
#include <QString>

// The private home folder the test program runs in (HOME and XDG folders point into it).
QString testHome();
