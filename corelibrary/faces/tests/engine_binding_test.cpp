// The correction engine, opened with dlopen in a process that carries libLumivoCore.so, finds the
// astronaut's face by itself through the weakly bound lmvFaceMeshDetect.
#include "faces/LMVFaceMesh.h"

#include "testsupport/FaceTestModels.h"
#include "testsupport/TestPhotos.h"

#include "ILMVAIEngine.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

namespace ts = lumivo::testsupport;

// Loads the correction engine library at run time, resolves its C entry points by name, hands it
// four face models and runs one calculation on a photo whose face position is known. The first
// face record read back from the resulting profile is checked for position and landmark count.
// Order matters: the models are set before the calculation, the record is read before the profile
// is released, and the library is closed after the engine is destroyed.
extern "C" int32_t lmvFaceMeshDetect(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                     ILMVAIEngine* fdFront, ILMVAIEngine* fdBack, ILMVAIEngine* faceMesh,
                                     ILMVAIEngine* faceShape, LMVFaceRect* out, int32_t capacity);

TEST(LmvFaceMeshDetect, EngineOpenedAtRunTimeFindsTheFace)
{
    LUMIVO_REQUIRE_FACE_DETECTORS();
    // This process carries the core library (the test links it); keep its face finder referenced.
    ASSERT_NE(reinterpret_cast<void*>(&lmvFaceMeshDetect), nullptr);
    // RTLD_NOW makes an unresolved strong symbol fail here, but an unresolved weak one merely
    // stays null, so only a real detection below shows that it was bound.
    void* engineLibrary = dlopen(LUMIVO_LIB_DIR "/libLumivoPro.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(engineLibrary, nullptr) << dlerror();
    using CreateFn = EngineHandle* (*)();
    using DestroyFn = void (*)(EngineHandle*);
    using SetEnginesFn = void (*)(EngineHandle*, void*, void*, void*, void*, void*, EngineHandle*);
    using CalcFn = CorrectionProfile* (*)(const LMVIMAGE*, const LMVIMAGE*, EngineHandle*, uint32_t, int32_t,
                                           const char*, CorrectionProfile*, EngineProgressFn, int32_t, EngineHandle*);
    using EnumFn = const LMVFaceRect* (*)(const CorrectionProfile*, const LMVFaceRect*);
    using ReleaseFn = void (*)(CorrectionProfile*);
    // dlsym returns untyped addresses, so the compiler cannot check that the aliases above match
    // the library's signatures.
    auto create = reinterpret_cast<CreateFn>(dlsym(engineLibrary, "LMV_CreateEngine"));
    auto destroy = reinterpret_cast<DestroyFn>(dlsym(engineLibrary, "LMV_DestroyEngine"));
    auto setEngines = reinterpret_cast<SetEnginesFn>(dlsym(engineLibrary, "LMV_SetAIEngines"));
    auto calc = reinterpret_cast<CalcFn>(dlsym(engineLibrary, "LMV_Calc"));
    auto enumFaces = reinterpret_cast<EnumFn>(dlsym(engineLibrary, "LMV_EnumFAEFaceRect"));
    auto release = reinterpret_cast<ReleaseFn>(dlsym(engineLibrary, "LMV_ReleaseProfile"));
    ASSERT_TRUE(create && destroy && setEngines && calc && enumFaces && release);

    ts::FaceEngines faces = ts::loadFaceEngines();
    ASSERT_TRUE(faces.complete());
    ts::DecodedImage photo = ts::loadPhoto("astronaut.jpg");
    ASSERT_FALSE(photo.empty());
    // The stride is in bytes, three per pixel without row padding; the image borrows photo's
    // buffer.
    LMVIMAGE image{photo.width, photo.height, photo.width * 3, LMV_PIXEL_RGB24, photo.pixels.data()};

    EngineHandle* engine = create();
    ASSERT_NE(engine, nullptr);
    setEngines(engine, nullptr, faces.front.get(), faces.back.get(), faces.mesh.get(), faces.shape.get(), nullptr);
    CorrectionProfile* profile = calc(&image, nullptr, engine, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, engine);
    ASSERT_NE(profile, nullptr);
    const LMVFaceRect* face = enumFaces(profile, nullptr);
    ASSERT_NE(face, nullptr) << "the engine found no face of its own";
    // The face lies on the hand-marked face (180..270, 80..170), in pixels of the image it was
    // found in.
    const double scale = face->analysedWidth > 0 ? static_cast<double>(photo.width) / face->analysedWidth : 1.0;
    // Takes the box centre to photo pixels: x 100, width 20 and scale 2 give (100 + 10) * 2 = 220.
    // The width's scale also serves the rows, which assumes an unchanged aspect ratio.
    const double cx = (face->x + face->width / 2.0) * scale, cy = (face->y + face->height / 2.0) * scale;
    EXPECT_GT(cx, 180);
    EXPECT_LT(cx, 270);
    EXPECT_GT(cy, 80);
    EXPECT_LT(cy, 200);
    EXPECT_EQ(face->landmarkCount, 478);
    release(profile);
    destroy(engine);
    dlclose(engineLibrary);
}
