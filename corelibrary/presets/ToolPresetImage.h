#pragma once
// What the tool preset bar needs of an image document: the name of the tool preset chosen for
// each tool (keyed by the tool's preset folder name) and the image's preset, whose parameters
// tell whether the chosen tool preset still applies. The image document implements it.

#include <QSharedPointer>
#include <QString>

class Preset;

class ToolPresetImage {
public:
    virtual ~ToolPresetImage() = default;
    // A null string when no tool preset is recorded for the tool.
    virtual QString getToolPresetName(const QString& tool) const = 0;
    virtual void setToolPresetName(const QString& tool, const QString& name) = 0;
    virtual void deleteToolPresetName(const QString& tool) = 0;
    // The image's current preset; its parameter stack holds the tool's values. May be null.
    virtual QSharedPointer<Preset> preset() const = 0;
};
