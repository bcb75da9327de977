// AI engines inside the engine: engines lent by the caller, or loaded by the engine itself from a
// model folder through the AI library opened by file name; the scene presets keyed by scene class.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <tinyxml2.h>

#include "api/EngineState.h"
#include "api/PresetImport.h"
#include "lumivo/LibraryNames.h"

using tinyxml2::XMLDocument;

namespace {

const int32_t kDefaultSceneModel = 20211221;

void deleteEngine(ILMVAIEngine*& engine) {
  delete engine;
  engine = nullptr;
}

// A scene model's id; a dynamic-kind engine counts as -1.
int32_t modelId(ILMVAIEngine* engine) {
  const LMVAIModelInfo info = engine->getModelInfo(false);
  return info.kind == LMVAI_Dynamic ? -1 : info.presetGroupId;
}

CreateLMVAIEngineFn factoryOf(const EngineState* s) {
  if (!s->aiLibrary) return nullptr;
  return reinterpret_cast<CreateLMVAIEngineFn>(dlsym(s->aiLibrary, "createLMVAIEngine"));
}

ILMVAIEngine* createFrom(const EngineState* s, const std::string& path) {
  CreateLMVAIEngineFn factory = factoryOf(s);
  return factory ? factory(path.c_str(), s->threadCount) : nullptr;
}

std::string inFolder(const EngineState* s, const std::string& file) {
  return std::string(s->modelFolder) + "/" + file;
}

// Two ids have files with names of their own; any other id goes into the pattern, so 3000540
// becomes sd_3000540.kmf.
std::string sceneFile(int32_t id) {
  if (id == 5000200) return kModelNameSceneSchoolAndSports;
  if (id == kDefaultSceneModel) return kModelNameSceneUniversal;
  char name[64];
  snprintf(name, sizeof name, kModelNameScenePattern, id);
  return name;
}

// The scene engine's own preset-group text, null when it has none.
std::string categoryText(ILMVAIEngine* engine) {
  // Asked twice: first with a null buffer to learn the length, then with a buffer of that length.
  // Failure of either call, or a length of zero, gives an empty string.
  int length = 0;
  if (!engine || !engine->getCategoryGroupPreset(&length, nullptr) || length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  if (!engine->getCategoryGroupPreset(&length, &text[0])) return std::string();
  text.resize(strnlen(text.c_str(), text.size()));
  return text;
}

const _tagLMVPRESET* findUid(const _tagLMVPRESET* list, int32_t uid) {
  for (const _tagLMVPRESET* p = list; p; p = p->next)
    if (p->uid == uid) return p;
  return nullptr;
}

}  // namespace

extern "C" {

const char* const kModelNameSceneUniversal = "pro_and_universal_20211221.kmf";
const char* const kModelNameSceneSchoolAndSports = "school_and_sports_5000200.kmf";
// This and the skintone pattern are used as snprintf formats with a single int32_t argument, so a
// changed name must keep exactly one %d.
const char* const kModelNameScenePattern = "sd_%d.kmf";
const char* const kModelNameSkintonePattern = "skintone_%d.kmf";
const char* const kModelNameDynamic = "dynamic.kmf";
const char* const kModelNameComposite = "composite.kmf";
const char* const kModelNameSkinsegm = "skinsegm.kmf";
const char* const kModelNameAicolor = "aicolor.kmf";
const char* const kModelNameFDFront = "fdfront.kmf";
const char* const kModelNameFDBack = "fdback.kmf";
const char* const kModelNameFaceMesh = "facemesh.kmf";
const char* const kModelNameFaceShape = "faceshape.kmf";

// A borrowed engine belongs to whoever lent it, so only the pointer is dropped. The flag is left
// as it was; code that stores another engine must set it to match the new owner.
void destroyAIEngineAicolor(EngineState* s) {
  if (!s) return;
  if (!s->aicolorBorrowed) delete s->aicolorEngine;
  s->aicolorEngine = nullptr;
}

// One flag covers the four face engines, so they must be lent or owned together. The skinsegm
// engine is outside this group and is released by destroyAIEngine.
void destroyAIEngineFacemesh(EngineState* s) {
  if (!s) return;
  if (!s->faceEnginesBorrowed) {
    delete s->fdBackEngine;
    delete s->fdFrontEngine;
    delete s->faceMeshEngine;
    delete s->faceShapeEngine;
  }
  s->fdBackEngine = s->fdFrontEngine = s->faceMeshEngine = s->faceShapeEngine = nullptr;
}

// Engines go before dlclose because those created by the library run their destructors from its
// code; closing it first would leave the deletes calling unmapped code. The fields are cleared, so
// the state can be loaded again.
void destroyAIEngine(EngineState* s) {
  if (!s) return;
  deleteEngine(s->sceneEngine);
  if (!s->dynamicBorrowed) delete s->dynamicEngine;
  s->dynamicEngine = nullptr;
  deleteEngine(s->compositeEngine);
  deleteEngine(s->skinsegmEngine);
  deleteEngine(s->skintoneEngine);
  destroyAIEngineAicolor(s);
  destroyAIEngineFacemesh(s);
  if (s->aiLibrary) dlclose(s->aiLibrary);
  s->aiLibrary = nullptr;
  delete static_cast<XMLDocument*>(s->scenePresets);
  s->scenePresets = nullptr;
  free(s->modelFolder);
  s->modelFolder = nullptr;
}

// Lent engines stay the property of the caller and must outlive their use here. A null argument
// leaves the matching engine as it is, and the four face engines are taken over only when all are
// given, since they share one borrowed flag.
void LMV_SetAIEngines(EngineHandle* engine, void* aicolor, void* fdFront, void* fdBack, void* faceMesh,
                      void* faceShape, EngineHandle* dynamicSource) {
  if (!engine || !engine->state) return;
  EngineState* s = engine->state;
  if (aicolor) {
    destroyAIEngineAicolor(s);
    s->aicolorEngine = static_cast<ILMVAIEngine*>(aicolor);
    s->aicolorBorrowed = 1;
  }
  if (fdFront && fdBack && faceMesh && faceShape) {
    destroyAIEngineFacemesh(s);
    s->fdFrontEngine = static_cast<ILMVAIEngine*>(fdFront);
    s->fdBackEngine = static_cast<ILMVAIEngine*>(fdBack);
    s->faceMeshEngine = static_cast<ILMVAIEngine*>(faceMesh);
    s->faceShapeEngine = static_cast<ILMVAIEngine*>(faceShape);
    s->faceEnginesBorrowed = 1;
  }
  // The comparison guards against an engine named as its own source: without it an owned dynamic
  // engine would be deleted and its dangling pointer stored again.
  if (dynamicSource && dynamicSource->state && dynamicSource->state->dynamicEngine &&
      dynamicSource->state->dynamicEngine != s->dynamicEngine) {
    if (!s->dynamicBorrowed) delete s->dynamicEngine;
    s->dynamicEngine = dynamicSource->state->dynamicEngine;
    s->dynamicBorrowed = 1;
  }
}

// True means that the id was acceptable and the library usable, not that the model was loaded:
// createFrom may have returned null. LMV_LoadAIEngine therefore tests skintoneEngine as well.
bool loadSDEngineSkintone(EngineHandle* engine, int32_t id) {
  if (!engine || !engine->state) return false;
  EngineState* s = engine->state;
  if (!s->aiLibrary || !s->modelFolder) return false;
  // The skintone model must fit the scene model in use. With a scene engine the ids must agree;
  // without one, id -1 alone is accepted.
  if (s->sceneEngine ? modelId(s->sceneEngine) != id : id != -1) return false;
  if (!factoryOf(s)) return false;
  if (!s->skintoneEngine) {
    // These two scene models use the default model's skintone file, skintone_20211221.kmf.
    const int32_t fileId = (id == 3000540 || id == 5000300) ? kDefaultSceneModel : id;
    char name[64];
    snprintf(name, sizeof name, kModelNameSkintonePattern, fileId);
    s->skintoneEngine = createFrom(s, inFolder(s, name));
  }
  return true;
}

// Brings in the scene model for id together with its skintone model. Once the old pair has been
// deleted there is no way back: if the new file is missing or reports another id, the state ends
// up with neither engine and the result is false.
bool loadSDEngine(EngineHandle* engine, int32_t id) {
  if (!engine || !engine->state) return false;
  EngineState* s = engine->state;
  if (!s->aiLibrary || !s->modelFolder) return false;
  if (id == 0) id = kDefaultSceneModel;
  if ((s->sceneEngine && modelId(s->sceneEngine) == id) || (!s->sceneEngine && id == -1))
    return s->skintoneEngine ? true : loadSDEngineSkintone(engine, id);
  deleteEngine(s->sceneEngine);
  deleteEngine(s->skintoneEngine);
  ILMVAIEngine* candidate = createFrom(s, inFolder(s, sceneFile(id)));
  if (candidate) {
    const LMVAIModelInfo info = candidate->getModelInfo(false);
    // The id that the model itself reports decides, not the file name, so a wrongly named file is
    // rejected and deleted below.
    if (info.loaded && modelId(candidate) == id) {
      s->sceneEngine = candidate;
      return loadSDEngineSkintone(engine, id);
    }
    delete candidate;
  }
  return false;
}

// Starts from an empty state, so groups not named in flags are gone afterwards too. The result has
// the bits of the groups that were loaded, and is 0 if the library cannot be used. folder must not
// be the engine's own modelFolder string, since destroyAIEngine frees that before the copy is
// taken.
uint32_t LMV_LoadAIEngine(EngineHandle* engine, uint32_t flags, const char* folder) {
  if (!engine || !engine->state || !folder) return 0;
  EngineState* s = engine->state;
  destroyAIEngine(s);
  s->modelFolder = strdup(folder);
  const std::string library = std::string(folder) + "/" + LUMIVO_AIENGINE_LIBRARY_NAME;
  s->aiLibrary = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!s->aiLibrary || !factoryOf(s)) {
    if (s->aiLibrary) dlclose(s->aiLibrary);
    s->aiLibrary = nullptr;
    return 0;
  }
  uint32_t loaded = 0;
  if ((flags & 0x1) && loadSDEngine(engine, kDefaultSceneModel) && s->sceneEngine) {
    // Null path and null text select the preset text carried by the scene engine just loaded; the
    // 0x1 bit does not depend on whether that text parses.
    loadScenePresetsFromStreamOrFile(engine, nullptr, nullptr, 0, kDefaultSceneModel, nullptr);
    loaded |= 0x1;
  }
  if (flags & 0x10) {
    s->aicolorBorrowed = 0;
    s->aicolorEngine = createFrom(s, inFolder(s, kModelNameAicolor));
    if (!s->aicolorEngine) {
      // Second place to look: a Resources folder beside the model folder, so /app/models leads to
      // /app/Resources/aicolor.kmf.
      const std::string f = folder;
      const size_t slash = f.rfind('/');
      const std::string parent = slash == std::string::npos ? std::string() : f.substr(0, slash);
      s->aicolorEngine = createFrom(s, parent + "/" + "Resources" + "/" + kModelNameAicolor);
    }
    if (s->aicolorEngine) loaded |= 0x10;
  }
  if (flags & 0x2) {
    s->dynamicBorrowed = 0;
    s->dynamicEngine = createFrom(s, inFolder(s, kModelNameDynamic));
    if (s->dynamicEngine) loaded |= 0x2;
  }
  if (flags & 0x4) {
    s->compositeEngine = createFrom(s, inFolder(s, kModelNameComposite));
    if (s->compositeEngine) loaded |= 0x4;
  }
  // Succeeds only on top of flag 0x1: without a scene engine loadSDEngineSkintone refuses the
  // default id.
  if ((flags & 0x8) && loadSDEngineSkintone(engine, kDefaultSceneModel) && s->skintoneEngine) loaded |= 0x8;
  if (flags & 0x20) {
    s->faceEnginesBorrowed = 0;
    s->fdFrontEngine = createFrom(s, inFolder(s, kModelNameFDFront));
    s->fdBackEngine = createFrom(s, inFolder(s, kModelNameFDBack));
    s->faceMeshEngine = createFrom(s, inFolder(s, kModelNameFaceMesh));
    s->faceShapeEngine = createFrom(s, inFolder(s, kModelNameFaceShape));
    s->skinsegmEngine = createFrom(s, inFolder(s, kModelNameSkinsegm));
    // The bit needs all five engines; a partial set is kept all the same and is released by
    // destroyAIEngine.
    if (s->fdFrontEngine && s->fdBackEngine && s->faceMeshEngine && s->faceShapeEngine && s->skinsegmEngine)
      loaded |= 0x20;
  }
  return loaded;
}

int32_t LMV_LoadAIEngineNative(EngineHandle* engine, uint32_t flags, void* dynamicManager, int32_t, void* sceneManager,
                               int32_t, void* aicolorManager, int32_t, void* fdFrontManager, void* fdBackManager,
                               void* faceMeshManager, void* faceShapeManager, int32_t) {
  if (!engine || !engine->state) return 0;
  EngineState* s = engine->state;
  // No native engines exist here: each group whose managers are given only drops what it held.
  if ((flags & 0x2) && dynamicManager) {
    if (!s->dynamicBorrowed) delete s->dynamicEngine;
    s->dynamicEngine = nullptr;
    s->dynamicBorrowed = 0;
  }
  if ((flags & 0x9) && sceneManager) {
    deleteEngine(s->sceneEngine);
    deleteEngine(s->skintoneEngine);
  }
  if ((flags & 0x10) && aicolorManager) {
    destroyAIEngineAicolor(s);
    s->aicolorBorrowed = 0;
  }
  if ((flags & 0x20) && fdFrontManager && fdBackManager && faceMeshManager && faceShapeManager) {
    destroyAIEngineFacemesh(s);
    s->faceEnginesBorrowed = 0;
  }
  return 0;
}

// Replaces the stored presets, then settles whether the scene engine fits them; if it does not,
// the presets are dropped again. id counts for the engine's own text alone: with a path or text,
// the group id found in the presets decides.
int32_t loadScenePresetsFromStreamOrFile(EngineHandle* engine, const char* path, const char* text, int32_t length,
                                         int32_t id, int32_t* groupId) {
  if ((path && text) || !engine || !engine->state) return -1;
  EngineState* s = engine->state;
  XMLDocument* document = new XMLDocument();
  int result;
  // A length of zero or less is passed on as size_t(-1), which makes tinyxml2 read up to the
  // terminating null.
  if (path) result = document->LoadFile(path);
  else if (text) result = document->Parse(text, length > 0 ? static_cast<size_t>(length) : static_cast<size_t>(-1));
  else {
    const std::string own = categoryText(s->sceneEngine);
    result = own.empty() ? tinyxml2::XML_ERROR_EMPTY_DOCUMENT : document->Parse(own.c_str(), own.size());
  }
  delete static_cast<XMLDocument*>(s->scenePresets);
  s->scenePresets = document;
  s->scenePresetVersion = 6;
  int error = 0;
  _tagLMVPRESET* list = ImportPresetXML(document, result, &error);
  const bool parsed = result == 0 && list;
  int32_t group = -111;
  if (parsed) {
    group = list->groupUuid;
    s->scenePresetVersion = list->version;
  }
  ReleaseLMVPRESET(list);
  if (groupId) *groupId = group == -111 ? -1 : group;
  bool stay;
  int32_t outcome;
  if (!s->sceneEngine) {
    stay = parsed;
    outcome = stay ? 0 : -1;
  } else if (path || text) {
    // Presets that do not parse carry the group id -111, and the scene model for that id decides
    // as for any other group: no model of that id exists, so the scene engines are released with
    // the presets rather than left serving a group whose presets are gone.
    stay = (s->sceneEngine->getModelInfo(false).kind != LMVAI_Dynamic && modelId(s->sceneEngine) == group) ||
           loadSDEngine(engine, group);
    outcome = stay ? 0 : LMV_ERR_SCENE_MODEL;
  } else {
    // The engine's own text: the model for the id decides, whether or not its text parsed.
    stay = loadSDEngine(engine, id);
    outcome = stay ? 0 : -1;
  }
  if (!stay) {
    delete static_cast<XMLDocument*>(s->scenePresets);
    s->scenePresets = nullptr;
  }
  return outcome;
}

int32_t LMV_LoadScenePresets(EngineHandle* engine, const char* path, int32_t id, int32_t* groupId) {
  if (!path) return -1;
  return loadScenePresetsFromStreamOrFile(engine, path, nullptr, 0, id, groupId);
}

int32_t LMV_LoadScenePresetsFromStream(EngineHandle* engine, const char* text, int32_t length, int32_t id,
                                       int32_t* groupId) {
  if (!text) return -1;
  return loadScenePresetsFromStreamOrFile(engine, nullptr, text, length, id, groupId);
}

int32_t LMV_ReadScenePreset(LMVPARAM* param, EngineHandle* engine, int32_t key) {
  if (!param || !engine || !engine->state) return LMV_ERR_NO_SCENE_PRESET;
  return lmv::api::readScenePresetInto(param, engine->state, key) ? 0 : LMV_ERR_NO_SCENE_PRESET;
}

// Call it with keys null to get the count, then with an array that has room for that many entries.
// When the engine has no preset text the result is 1 and *count is not written, so the caller
// should set it beforehand.
int32_t LMV_GetSceneDetectionEngineInfo(EngineHandle* engine, int32_t* modelIdOut, int32_t* keys, int32_t* count) {
  if (modelIdOut) *modelIdOut = -1;
  if (!engine || !engine->state || !engine->state->sceneEngine) return 0;
  ILMVAIEngine* scene = engine->state->sceneEngine;
  if (scene->getModelInfo(false).kind == LMVAI_Dynamic) return 0;
  if (modelIdOut) *modelIdOut = modelId(scene);
  if (!count) return 1;
  const std::string text = categoryText(scene);
  if (text.empty()) return 1;
  XMLDocument document;
  const int result = document.Parse(text.c_str(), text.size());
  int error = 0;
  _tagLMVPRESET* list = ImportPresetXML(&document, result, &error);
  int32_t n = 0;
  for (const _tagLMVPRESET* p = list; p; p = p->next, ++n)
    if (keys) keys[n] = p->uid;
  ReleaseLMVPRESET(list);
  *count = n;
  return n > 0 ? 1 : 0;
}

bool LMV_GetSceneDescription(EngineHandle* engine, int32_t index, SceneDescription* out) {
  if (!out) return false;
  out->name[0] = '\0';
  if (!engine || !engine->state || index < 0 || !engine->state->sceneEngine) return false;
  ILMVAIEngine* scene = engine->state->sceneEngine;
  if (scene->getModelInfo(false).kind == LMVAI_Dynamic) return false;
  const std::string text = categoryText(scene);
  XMLDocument document;
  const int result = text.empty() ? tinyxml2::XML_ERROR_EMPTY_DOCUMENT : document.Parse(text.c_str(), text.size());
  int error = 0;
  _tagLMVPRESET* list = ImportPresetXML(&document, result, &error);
  int32_t seen = 0;
  bool found = false;
  for (const _tagLMVPRESET* p = list; p; p = p->next) {
    // The index counts just presets with a uid up to 1000 that are not mapped to another: for uids
    // 3, 1003 and 7 with mapto -1, index 1 names 7.
    if (p->uid > 1000 || p->mapto >= 0) continue;
    if (seen++ == index) {
      snprintf(out->name, sizeof out->name, "%s", p->name.text ? p->name.text : "");
      out->uid = p->uid;
      found = true;
      break;
    }
  }
  ReleaseLMVPRESET(list);
  return found;
}

}  // extern "C"

namespace lmv::api {

bool readScenePresetInto(LMVPARAM* param, EngineState* state, int32_t key) {
  if (!state || !state->scenePresets) return false;
  int error = 0;
  _tagLMVPRESET* list = ImportPresetXML(static_cast<XMLDocument*>(state->scenePresets), 0, &error);
  const _tagLMVPRESET* chosen = findUid(list, key);
  // A mapping is followed one step, and a target that does not exist gives false. An unknown key
  // falls back to the list's default: with defaultUid 2, a key of 40 that is absent reads preset
  // 2.
  if (chosen && chosen->mapto >= 0) chosen = findUid(list, chosen->mapto);
  else if (!chosen && list && list->defaultUid >= 0) chosen = findUid(list, list->defaultUid);
  // chosen points into list, so it has to be read before the release.
  if (chosen) ReadPresets(chosen, param);
  ReleaseLMVPRESET(list);
  return chosen != nullptr;
}

}  // namespace lmv::api
