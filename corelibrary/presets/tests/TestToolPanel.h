#pragma once
// A tool panel for the tool preset tests: it holds the values a real panel would show, hands them
// out and takes them in, and counts the `changed(bool)` calls the manager makes after applying.

#include "document/QLMVParams.h"
#include "presets/LMVParamsFill.h"
#include "presets/Preset.h"
#include "presets/ToolPreset.h"

#include <QObject>

#include <memory>

class TestToolPanel : public QObject, public LMVParamsFill {
    Q_OBJECT
public:
    std::unique_ptr<QLMVParams> values{Preset::defaultParams()};
    int changedCalls = 0;
    bool lastChangedArgument = true;

    void fillParams(QLMVParams* params) override { ToolPreset::copyStack(params, values.get()); }
    void readParams(const QLMVParams* params) override { ToolPreset::copyStack(values.get(), params); }

    Q_INVOKABLE void changed(bool byUser)
    {
        ++changedCalls;
        lastChangedArgument = byUser;
        emit valuesChanged();
    }

signals:
    // What the selective-colour panel's own deactivation signal stands for in the tests.
    void valuesChanged();
};
