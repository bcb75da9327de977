// The document's undoable state: the setters, the master slider, the skip flag, detection results.
#include "imagedocument/LmvImage.h"

#include "document/QLMVParams.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"

#include <QSignalSpy>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// A preset whose layer 0 differs by its contrast (compared whatever the switches say).
QSharedPointer<Preset> named(PresetGroup* group, const QString& name, float contrast)
{
    QSharedPointer<Preset> p = makeDocumentPreset();
    p->setName(name, QStringLiteral("en"));
    p->params(0)->fContrast = contrast;
    // Without a group the preset counts as an edited one, which setPreset treats differently from
    // a preset that belongs to a group.
    if (group)
        group->appendPreset(p);
    return p;
}

// The flags are the second argument of requestStateChange. At least one signal must have been
// recorded, because last() is not defined on an empty list.
LmvImage::StateProperties lastFlags(const QSignalSpy& spy)
{
    return spy.last().at(1).value<LmvImage::StateProperties>();
}

} // namespace

TEST(LmvImageState, NewDocument)
{
    LmvImage doc(QStringLiteral("/photos/a.jpg"));
    EXPECT_TRUE(doc.preset());
    // A new document has a preset of its own, but none of the three related presets is set. Code
    // that reads those has to expect null.
    EXPECT_FALSE(doc.categoryPreset() || doc.basePreset() || doc.defaultPreset());
    EXPECT_EQ(doc.uber()->uberValue, 100);
    EXPECT_TRUE(doc.rawParams());
    EXPECT_TRUE(doc.cropSettings() == CropSettings());
    EXPECT_TRUE(doc.needsCategoryPreset());
    EXPECT_EQ(doc.index(), -1);
    EXPECT_EQ(doc.visibilityStatus(), 1);
    EXPECT_FALSE(doc.sizeFullRes().isValid());
    EXPECT_EQ(doc.clipartDetectorSpecimen(), QString());
    const SharedLmvImageState clone = doc.cloneState();
    EXPECT_FALSE(clone->categoryPreset || clone->basePreset || clone->defaultPreset);
    // Cloning copies the preset object itself, so writing to the clone's preset does not reach the
    // document. Presets that are null stay null in the clone.
    EXPECT_NE(clone->preset, doc.preset());
}

// Follows the link between an edited preset and the named one it came from: it is made by the
// first edit, kept by the next, and dissolved once the values match again.
TEST(LmvImageState, SetPresetAndEditsReturningToTheNamedPreset)
{
    PresetGroup group(QStringLiteral("Group"));
    QSharedPointer<Preset> a = named(&group, QStringLiteral("A"), 0.4f);
    LmvImage doc(QStringLiteral("a.jpg"));
    QSignalSpy spy(&doc, &LmvImage::requestStateChange);

    // Moves the slider off its neutral 100 first; otherwise the reset below could not be seen.
    doc.setUberValue(130);
    doc.setPreset(a, QStringLiteral("preset"));
    EXPECT_EQ(doc.preset(), a);
    EXPECT_EQ(doc.uber()->uberValue, 100) << "a preset of a group resets the slider";
    EXPECT_FALSE(doc.needsCategoryPreset());
    EXPECT_TRUE(lastFlags(spy).testFlag(LmvImage::CORRECTIONS));
    const int emitted = spy.count();
    doc.setNeedsCategoryPreset(true);
    doc.setPreset(a, QStringLiteral("preset"));
    EXPECT_EQ(spy.count(), emitted) << "the current preset again: nothing";
    // The flag is cleared even though the state did not change and no signal was sent.
    EXPECT_FALSE(doc.needsCategoryPreset());

    // A copy by value, so changing it does not touch the named preset.
    LMVParams edited = *a->params(0);
    edited.fContrast = 0.55f;
    doc.setCorrectionParams(edited, QStringLiteral("edit"));
    // The first edit moves the named preset to the base position and puts a changed copy in its
    // place.
    EXPECT_EQ(doc.basePreset(), a);
    EXPECT_NE(doc.preset(), a);
    EXPECT_TRUE(doc.preset()->group.isNull()) << "an edited preset leaves its group";
    EXPECT_TRUE(lastFlags(spy).testFlag(LmvImage::CORRECTIONS));
    edited.fContrast = 0.6f;
    doc.setCorrectionParams(edited, QStringLiteral("edit"));
    // The base is still the named preset and not the result of the previous edit, so any number of
    // edits can be compared with the original.
    EXPECT_EQ(doc.basePreset(), a);
    EXPECT_EQ(a->params(0)->fContrast, 0.4f) << "the named preset is never written";
    // The same literal the preset was made with, so the two contrasts compare exactly equal.
    edited.fContrast = 0.4f;
    doc.setCorrectionParams(edited, QStringLiteral("edit"));
    EXPECT_EQ(doc.preset(), a) << "the edit returned to the named preset";
    EXPECT_FALSE(doc.basePreset());
    EXPECT_TRUE(lastFlags(spy).testFlag(LmvImage::CORRECTIONS));

    // An edited (group-less) preset keeps the slider.
    doc.setUberValue(120);
    QSharedPointer<Preset> loose = named(nullptr, QStringLiteral("loose"), 0.1f);
    doc.setPreset(loose, QStringLiteral("preset"));
    EXPECT_EQ(doc.uber()->uberValue, 120);

    // Undo walks back through the recorded states.
    doc.undoStack()->undo();
    EXPECT_NE(doc.preset(), loose);

    // Calling an empty std::function throws, and the setter lets the exception reach its caller.
    // The explicit type selects the overload that takes a function.
    EXPECT_THROW(doc.setCorrectionParams(std::function<void(QSharedPointer<Preset>)>(), QStringLiteral("x"),
                                         PushMergeNever, nullptr),
                 std::bad_function_call);
}

// The outcome depends on the manager: without one, or with a mapping that leads nowhere, the
// document works on a copy of the category preset. With a valid mapping it uses the manager's own
// preset object.
TEST(LmvImageState, CategoryPresetWithAndWithoutManager)
{
    PresetGroup group(QStringLiteral("Scenes"));
    QSharedPointer<Preset> category = named(&group, QStringLiteral("Portrait"), 0.7f);
    LmvImage doc(QStringLiteral("a.jpg"));
    doc.setCategoryPreset(category, QStringLiteral("category"));
    EXPECT_EQ(doc.categoryPreset(), category);
    EXPECT_EQ(doc.preset(), doc.defaultPreset()) << "one new copy serves both";
    EXPECT_NE(doc.preset(), category) << "never the object the group holds";
    EXPECT_EQ(doc.preset()->params(0)->fContrast, 0.7f);
    EXPECT_FALSE(doc.basePreset());

    // With a manager that maps the category preset to a default, that default is applied itself.
    PresetManager manager;
    auto* defaults = new PresetGroup(QStringLiteral("Defaults"));
    QSharedPointer<Preset> mapped = named(defaults, QStringLiteral("Natural"), 0.25f);
    manager.setPresetGroups({defaults});
    // The mapping takes three parts: the custom type, the name of a group and the name of a preset
    // inside it. Both names have to match what the manager holds.
    category->defaultPresetType = PresetType::Custom;
    category->defaultPresetGroupName = QStringLiteral("Defaults");
    category->defaultPresetName = QStringLiteral("Natural");
    doc.setPresetManager(&manager);
    doc.setCategoryPreset(category, QStringLiteral("category"));
    // This is the shared object itself and not a copy, so anything that writes to the document's
    // parameters must copy it first.
    EXPECT_EQ(doc.preset(), mapped);
    EXPECT_EQ(doc.defaultPreset(), mapped);
    // Writing the detector's strength copies the manager's preset first.
    LMVDetector* detector = QLMVPlatform::defaultDetector();
    doc.setDetector(detector);
    // With automatic strength off, the preset's own 33 is kept and the detector's value is not
    // taken. The document still ends up with a copy, as the next checks show.
    mapped->params(0)->bUseAutomaticStrengthSelection = false;
    mapped->params(0)->iStrength = 33;
    doc.updateParamsFromDetector();
    EXPECT_NE(doc.preset(), mapped);
    EXPECT_EQ(doc.preset()->params(0)->iStrength, 33);
    // Unmapped: a copy again.
    category->defaultPresetName = QStringLiteral("Missing");
    // Applying the same category preset again looks the mapping up anew. The name is now unknown,
    // so the document goes back to one copy that serves as both preset and default.
    doc.setCategoryPreset(category, QStringLiteral("category"));
    EXPECT_NE(doc.preset(), mapped);
    EXPECT_EQ(doc.preset(), doc.defaultPreset());
}

// Checks which changes are announced, with which flags, and which of them become undo steps.
TEST(LmvImageState, CropSliderSkipAndSignals)
{
    LmvImage doc(QStringLiteral("a.jpg"));
    QSignalSpy spy(&doc, &LmvImage::requestStateChange);
    doc.setCropSettings(CropSettings());
    EXPECT_EQ(spy.count(), 0) << "equal crop: nothing";
    doc.setUberValue(150);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(lastFlags(spy).testFlag(LmvImage::UBER));
    CropSettings c;
    c.cropRect = QRectF(0.1, 0.1, 0.5, 0.5);
    doc.setCropSettings(c);
    EXPECT_TRUE(lastFlags(spy).testFlag(LmvImage::CROP));
    // The offset of 50 is the slider's 150 measured from the neutral 100. The crop change stores
    // it together with the current parameters as the base for the next slider move.
    EXPECT_EQ(doc.uber()->uberOffset, 50) << "the slider is rebased on every change but the slider's own";
    EXPECT_TRUE(doc.uber()->baseParams == *doc.preset()->params(0));

    // Three slider moves within 700 ms of each other make one undo step.
    LmvImage slider(QStringLiteral("b.jpg"));
    // Mergeable pushes that follow each other closely are folded into one step, so undo takes back
    // the whole drag and not just its last move.
    slider.setUberValue(110, PushMergeable);
    slider.setUberValue(120, PushMergeable);
    slider.setUberValue(130, PushMergeable);
    EXPECT_EQ(slider.undoStack()->count(), 1);
    const int before = slider.undoStack()->count();
    slider.setUberValue(130, PushMergeable);
    EXPECT_EQ(slider.undoStack()->count(), before) << "the same parameters record nothing";

    EXPECT_FALSE(doc.isSkipped());
    doc.setSkipped(true);
    EXPECT_TRUE(doc.isSkipped());
    const int count = doc.undoStack()->count();
    doc.setSkipped(true);
    // Skipping is an undoable change, but setting the value it already has adds no step.
    EXPECT_EQ(doc.undoStack()->count(), count);
    doc.togleSkipped();
    EXPECT_FALSE(doc.isSkipped());

    // A state equal in every compared part still announces itself, with no flag.
    doc.setState(doc.cloneState(), QStringLiteral("same"), PushNoRecord);
    // The clone carries its own preset object, and still no flag is raised: states are compared by
    // content and not by pointer.
    EXPECT_EQ(lastFlags(spy), LmvImage::StateProperties());
}

// Detection results arrive from several sources. Each part checks where a result is stored and
// what is answered before it exists.
TEST(LmvImageState, DetectorStrengthAndDetections)
{
    PresetGroup group(QStringLiteral("G"));
    QSharedPointer<Preset> a = named(&group, QStringLiteral("A"), 0.4f);
    a->params(0)->bUseAutomaticStrengthSelection = true;
    a->params(0)->iStrength = 40;
    LmvImage doc(QStringLiteral("a.jpg"));
    doc.setPreset(a, QStringLiteral("preset"));
    // Without a detector the strength comes from the preset's parameters.
    EXPECT_EQ(doc.exposureStrength(), 40);
    LMVDetector* detector = QLMVPlatform::defaultDetector();
    detector->bAutoExposureDone = true;
    detector->iAutoexposure = 85;
    doc.setDetector(detector);
    // Once automatic exposure is done and the preset asks for automatic strength, the detector's
    // value wins. Reading it changes nothing; updateParamsFromDetector writes it into the
    // parameters.
    EXPECT_EQ(doc.exposureStrength(), 85);
    doc.updateParamsFromDetector();
    EXPECT_EQ(doc.preset()->params(0)->iStrength, 85);
    // The slider's base receives the new strength too, so the next slider move starts from 85 and
    // not from the old 40.
    EXPECT_EQ(doc.uber()->baseParams.iStrength, 85);
    EXPECT_EQ(a->params(0)->iStrength, 40) << "the manager's preset is copied before it is written";

    unsigned int colour = 0;
    EXPECT_FALSE(doc.getDetectorBG(&colour));
    // The document reads the detector through the pointer it was given, so results filled in after
    // setDetector are seen at once. The colour is handed out only when this flag is set.
    detector->bDoneBGDetection = true;
    detector->rgbBG = 0x102030;
    EXPECT_TRUE(doc.getDetectorBG(&colour));
    EXPECT_EQ(colour, 0x102030u);

    LMVAIDetection d{};
    d.label = 7;
    d.secondLabel = 3;
    d.valid = 1;
    d.secondHead = 1;
    doc.setDetectedClass(d);
    // The record is stored under other field names: the label becomes the scene category, the
    // second label the skin tone and the valid mark the detection's validity. Parts of it are also
    // written into the detector, as checked below.
    const QLMVAIDetection stored = doc.detectedClass();
    EXPECT_EQ(stored.sceneCategory, 7);
    EXPECT_EQ(stored.skinToneId, 3);
    EXPECT_EQ(stored.detectionValid, 1);
    EXPECT_TRUE(detector->isDarkSkin);
    EXPECT_EQ(detector->sceneLabel, 7);

    // AI white balance: the first deltas stay.
    LMVParams p{};
    // Before a detection the call answers false, so callers must check the result before they use
    // the parameters.
    EXPECT_FALSE(doc.fillWithDetectedAicolorParams(&p));
    LMVParams found{};
    found.dp2_iDeltaR = 12;
    found.dp2_iDeltaB = -7;
    doc.setDetectedAicolorParams(found);
    // Filling copies the two deltas and also switches the correction on and sets its gamma to 1,
    // none of which was set in the record that was stored.
    ASSERT_TRUE(doc.fillWithDetectedAicolorParams(&p));
    EXPECT_TRUE(p.dp2_bEnable);
    EXPECT_EQ(p.dp2_iDeltaR, 12);
    EXPECT_EQ(p.dp2_iDeltaB, -7);
    EXPECT_EQ(p.dp2_fGamma, 1.0f);
    found.dp2_iDeltaR = 99;
    doc.setDetectedAicolorParams(found);
    LMVParams q{};
    ASSERT_TRUE(doc.fillWithDetectedAicolorParams(&q));
    EXPECT_EQ(q.dp2_iDeltaR, 12);

    // A zero-filled record gives 91 zeros.
    LmvImage zero(QStringLiteral("z.jpg"));
    zero.setDetector(QLMVPlatform::defaultDetector());
    const QString specimen = zero.clipartDetectorSpecimen();
    // The count also guards the format: a comma after the last value would make split return 92
    // parts.
    EXPECT_EQ(specimen.split(QLatin1Char(',')).size(), 91);
    EXPECT_TRUE(specimen.startsWith(QLatin1String("0,0")));
    EXPECT_FALSE(specimen.endsWith(QLatin1Char(',')));

    doc.setToolPresetName(QStringLiteral("SelectiveColor"), QStringLiteral("Warm"));
    EXPECT_EQ(doc.getToolPresetName(QStringLiteral("SelectiveColor")), QStringLiteral("Warm"));
    doc.deleteToolPresetName(QStringLiteral("SelectiveColor"));
    // Once deleted, a name reads as a null string, the same answer as for a tool that never had
    // one.
    EXPECT_TRUE(doc.getToolPresetName(QStringLiteral("SelectiveColor")).isNull());
}

TEST(LmvImageState, ServesTheToolPresetBar)
{
    // The deleter posts the deletion to the event loop, so the document is not destroyed at the
    // moment the last pointer lets go.
    QSharedPointer<LmvImage> doc(new LmvImage(QStringLiteral("a.jpg")), &QObject::deleteLater);
    // The conversion shares the reference count, so either pointer keeps the document alive. Names
    // written through one are read back through the other.
    QSharedPointer<ToolPresetImage> bar = doc; // the tool preset bar holds the document this way
    EXPECT_TRUE(bar->getToolPresetName(QStringLiteral("SelectiveColor")).isNull());
    bar->setToolPresetName(QStringLiteral("SelectiveColor"), QStringLiteral("Deep Blues"));
    EXPECT_EQ(doc->getToolPresetNames().value(QStringLiteral("SelectiveColor")), QStringLiteral("Deep Blues"));
    EXPECT_EQ(bar->preset(), doc->preset());
    bar->deleteToolPresetName(QStringLiteral("SelectiveColor"));
    EXPECT_TRUE(doc->getToolPresetNames().isEmpty());
}
