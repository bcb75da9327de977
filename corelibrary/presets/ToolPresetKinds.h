#pragma once
// The five kinds of tool preset, one per tool, each with the section of the parameters it writes.

#include "presets/ToolPreset.h"

// Make-up values of layer 0.
class MakeupToolPreset : public ToolPreset {
    Q_OBJECT
public:
    explicit MakeupToolPreset(QObject* parent = nullptr);
    void serializeParams(QXmlStreamWriter& writer) const override;
    void deserializeParams(QXmlStreamReader& reader) override;
};

// Selective-colour values of layer 0.
class SelectiveColorToolPreset : public ToolPreset {
    Q_OBJECT
public:
    explicit SelectiveColorToolPreset(QObject* parent = nullptr);
    void serializeParams(QXmlStreamWriter& writer) const override;
    void deserializeParams(QXmlStreamReader& reader) override;
};

// Black-and-white values of layer 0. Declares no meta-object of its own.
class BlackWhiteToolPreset : public ToolPreset {
public:
    explicit BlackWhiteToolPreset(QObject* parent = nullptr);
    void serializeParams(QXmlStreamWriter& writer) const override;
    void deserializeParams(QXmlStreamReader& reader) override;
};

// The two graduated-filter layers, each with its mask, finishing tools and sky and foliage tables.
class GraduatedFilterToolPreset : public ToolPreset {
    Q_OBJECT
public:
    explicit GraduatedFilterToolPreset(QObject* parent = nullptr);
    void serializeParams(QXmlStreamWriter& writer) const override;
    void deserializeParams(QXmlStreamReader& reader) override;
};

// Finishing tools of the fourth layer.
class FinishingToolsToolPreset : public ToolPreset {
    Q_OBJECT
public:
    explicit FinishingToolsToolPreset(QObject* parent = nullptr);
    void serializeParams(QXmlStreamWriter& writer) const override;
    void deserializeParams(QXmlStreamReader& reader) override;
};
