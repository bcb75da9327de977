#pragma once
// A preset's settings as one event text: coarse strength buckets, modes and look identifiers of
// its first correction layer, joined by "|". Nothing in the worker or the server sends it.

#include <QSharedPointer>
#include <QString>

class Preset;

// "off" when not on or the value is 0; else by value / max: "1-32", "33-66", "67-99" or "100".
QString getBucketFromValue(float value, bool on, float max);
QString getEventStringForParams(const QSharedPointer<Preset>& preset, bool flag);
