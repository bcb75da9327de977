#pragma once
// The tool panel as the tool preset manager sees it: it writes its current values into a
// parameter stack and takes a stack's values. The object behind it is also a QObject with an
// invokable `changed(bool)`, which the manager calls after it has applied a preset.

#include <QObject>

class QLMVParams;

class LMVParamsFill {
public:
    virtual ~LMVParamsFill() = default;
    virtual void fillParams(QLMVParams* params) = 0;
    virtual void readParams(const QLMVParams* params) = 0;
};

// A panel that names it in Q_INTERFACES is reached from its QObject with qobject_cast.
Q_DECLARE_INTERFACE(LMVParamsFill, "com.lumivo.LMVParamsFill/1.0")
