#pragma once
// The static state behind Environment, shared by its source files only. Every value here is set
// on the main thread during start-up and only read afterwards, so nothing is locked.

#include "environment/LMVTOPHEADParams.h"

#include <QColorSpace>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class ILMVAIEngine;
class ILMVProcessingDelegate;
class SDEngineHolder;
class ClipartDetectionObserver;

namespace lmv::envstate {

extern std::unique_ptr<char[]> productId;   // owned copy; null until setProductId
extern QString binDir;
extern QString resourcesDir;
extern QString workDir;
extern QString logFileName;                  // "Lumivo" until a program names its log
extern QMap<QString, QString> configMap;     // starts with "" -> ""
extern QString cloudRegion;                  // "US" until set
extern QStringList supportedFileTypes;

// Engine slots, borrowed.
extern ILMVAIEngine* aiEngine;
extern ILMVAIEngine* aiEngineSkintone;
extern ILMVAIEngine* aiEngineDynamic;
extern ILMVAIEngine* aiEngineFDfront;
extern ILMVAIEngine* aiEngineFDback;
extern ILMVAIEngine* aiEngineFacemesh;
extern ILMVAIEngine* aiEngineAicolor;
extern ILMVAIEngine* aiEngineFaceshape;
extern ILMVAIEngine* aiEngineGlasses;
extern ILMVAIEngine* aiEngineLenssegm;
extern ILMVAIEngine* aiEngineLenses;
extern ILMVAIEngine* aiEngineSkinsegm;
extern SDEngineHolder* sdEngineHolder;
extern ILMVProcessingDelegate* processingDelegate;
extern void* rawLibHandle;
extern QString sdModelPath;

extern bool doClipartDetection;
extern QList<ClipartDetectionObserver*> clipartDetectionObservers;
extern bool imagesNeedCategoryPresetOnLoad;
extern bool needSkintoneDetection;
extern bool singleThreadedAiEngine;

extern QColorSpace displayColorSpace;
extern LMVTOPHEADParams topheadParams;
extern bool isPhotoshopPlugin;

} // namespace lmv::envstate
