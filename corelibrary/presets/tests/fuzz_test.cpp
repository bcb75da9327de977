// Broken preset and crop-preset XML: a small corpus, each entry saying what it breaks, and seeded
// random mutations of a real document. Reading must stop cleanly, never crash, and keep what
// was read before the fault.
#include "PresetTestUtil.h"

#include "presets/CropPreset.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace presettest;

namespace {

struct BrokenDoc {
    const char* what;
    const char* xml;
};

// Some entries aim at exact limits. The nested entities grow tenfold per step, from 10 characters
// for a to 1,000,000 for f. In the huge numbers, 2147483648 is one more than a 32-bit int holds,
// 1e39 exceeds the range of float, and the uid does not fit in 64 bits. Each text ends at its
// first zero byte, since it is stored as a plain C string.
const BrokenDoc kCorpus[] = {
    {"empty file", ""},
    {"not XML", "\x01\x02 this is not xml"},
    {"unclosed root", "<profiles><group><profile><uid>1</uid>"},
    {"mismatched tags", "<profiles><group></profile></group></profiles>"},
    {"child inside a value", "<profiles><profile><uid>1<b/>2</uid></profile></profiles>"},
    {"child inside a correction value", "<profiles><profile><correction><TCC>1<x/></TCC></correction></profile></profiles>"},
    {"names without lang", "<profiles><group><names><name>x</name><name lang='en'>y</name></names></group></profiles>"},
    {"icon without format", "<profiles><profile><icons><icon>AAAA</icon><icon format='svg'>!!!</icon></icons></profile></profiles>"},
    {"undefined entity", "<profiles><profile><uid>&nope;</uid></profile></profiles>"},
    {"entity bomb", "<!DOCTYPE p [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
                    "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
                    "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'><!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>]>"
                    "<profiles><profile><uid>&f;</uid></profile></profiles>"},
    {"huge numbers", "<profiles><profile><uid>99999999999999999999</uid><LVVersion>-9999999999</LVVersion>"
                     "<correction><tintScale>1e39</tintScale><TCC>2147483648</TCC></correction></profile></profiles>"},
    {"layer numbers out of range", "<profiles><profile><correctionLayer7><mask.type>2</mask.type></correctionLayer7>"
                                   "<correctionLayer0/></profile></profiles>"},
    {"unknown layer children", "<profiles><profile><correctionLayer1><x><y/></x><mask.type>9</mask.type>"
                               "</correctionLayer1></profile></profiles>"},
    {"deep nesting", "<profiles><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a>"
                     "</a></a></a></a></a></a></a></a></profiles>"},
    {"selective colour garbage", "<profiles><profile><correction><SelectiveColor5>1|2|x|4|||</SelectiveColor5>"
                                 "<SelectiveColor9>1|2|3|4|5|6|7</SelectiveColor9></correction></profile></profiles>"},
};

class BrokenPresetXml : public ::testing::TestWithParam<BrokenDoc> {};

// Has no expectations on the content: an entry passes if reading, loading the parameters and
// saving again finish without a crash or a hang. What a broken document should yield is tested
// separately below.
TEST_P(BrokenPresetXml, ReadsCleanly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.preset"));
    writeFile(path, QByteArray(GetParam().xml));
    MessageCatcher quiet;
    // Both ways of reading are needed. With defer set, the parameters are first parsed when
    // paramsStack() is called, so a fault inside a correction element is met on a different path.
    for (bool defer : {false, true}) {
        PresetFile f = PresetFile::fromFile(path, defer, false, true);
        for (PresetGroup* g : f.groups()) {
            for (const QSharedPointer<Preset>& p : g->presets())
                p->paramsStack();
        }
        const QString out = dir.filePath(QStringLiteral("out.preset"));
        // The result is not checked, because a broken source may leave little to write; saving
        // must simply cope with it. The groups are deleted after this, as the file object still
        // refers to them here.
        f.save(out, true);
        qDeleteAll(f.groups());
    }
    flushDeletes();
}

INSTANTIATE_TEST_SUITE_P(Corpus, BrokenPresetXml, ::testing::ValuesIn(kCorpus));

// A plain test may share the fixture's name, because the parameterised suite is registered with
// the prefix Corpus/.
TEST(BrokenPresetXml, KeepsWhatWasReadBeforeTheFault)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.preset"));
    // The text breaks off inside the uid of a second group. That unfinished group is dropped,
    // while the complete group and the ungrouped preset before it remain.
    writeFile(path, "<profiles><group><names><name lang='en'>First</name></names></group>"
                    "<profile><names><name lang='en'>Loose</name></names></profile><group><profile><uid>");
    MessageCatcher quiet;
    PresetFile f = PresetFile::fromFile(path, false, false, true);
    ASSERT_EQ(f.groups().size(), 1);
    EXPECT_EQ(f.groups()[0]->name(QStringLiteral("en")), QStringLiteral("First"));
    EXPECT_EQ(f.ungroupedPresets().size(), 1);
    qDeleteAll(f.groups());
}

TEST(BrokenPresetXml, RandomMutationsOfARealDocument)
{
    QTemporaryDir dir;
    PresetFile built;
    auto* g = new PresetGroup(QStringLiteral("G"));
    QSharedPointer<Preset> p = makePreset();
    p->names.insert(QStringLiteral("en"), QStringLiteral("P"));
    p->params(0)->iStrength = 3;
    p->params(0)->bUseAutomaticStrengthSelection = false;
    // The mask, the icon and the uid mapping make the source document contain more kinds of
    // element, so that mutations can damage those parts as well.
    p->paramsStack()->masks[1].type = MASK_RADIAL;
    p->representations.append(IconRepresentation{QStringLiteral("svg"), QByteArray("<svg/>")});
    g->appendPreset(p);
    g->insertLabelToUidMapping(3, 0);
    built.setGroups({g});
    const QString source = dir.filePath(QStringLiteral("source.preset"));
    ASSERT_TRUE(built.save(source, false));
    qDeleteAll(built.groups());
    const QByteArray original = fileBytes(source);

    // The fixed seed makes the generator give the same sequence on each run, so a failing round
    // can be reproduced. The order and number of rng() calls are part of that: adding one changes
    // the mutations that follow.
    std::mt19937 rng(20240611);
    // The characters are taken singly, so 0-9 stands for 0, a hyphen and 9, not for a range. The
    // last byte, 0x80, is not valid UTF-8 on its own.
    const QByteArray pool("<>/&;'\"=x0-9 \n\x80");
    MessageCatcher quiet;
    const QString mutated = dir.filePath(QStringLiteral("m.preset"));
    for (int round = 0; round < 150; ++round) {
        QByteArray text = original;
        const int edits = 1 + int(rng() % 6);
        // Removals can empty the text, and the modulo by its size would then divide by zero, so
        // the loop also ends on empty text.
        for (int e = 0; e < edits && !text.isEmpty(); ++e) {
            const int pos = int(rng() % uint32_t(text.size()));
            switch (rng() % 3) {
            case 0: text[pos] = pool[int(rng() % uint32_t(pool.size()))]; break;
            case 1: text.remove(pos, 1 + int(rng() % 40)); break;
            // Duplicates up to 59 bytes from elsewhere in the text. mid() shortens a range that
            // runs past the end and returns a copy, so the insertion does not disturb its own
            // source.
            default: text.insert(pos, text.mid(int(rng() % uint32_t(text.size())), int(rng() % 60))); break;
            }
        }
        writeFile(mutated, text);
        // Even rounds read deferred and odd rounds read at once, giving each way 75 of the 150
        // documents.
        PresetFile f = PresetFile::fromFile(mutated, round % 2 == 0, false, true);
        for (PresetGroup* grp : f.groups()) {
            for (const QSharedPointer<Preset>& q : grp->presets())
                q->paramsStack();
            std::unique_ptr<PresetGroup> copy(grp->clone());
        }
        qDeleteAll(f.groups());
        // The same text goes to the crop preset reader, which must also get through input whose
        // root is not its own.
        QXmlStreamReader cropReader(text);
        CropPreset::fromXml(cropReader);
    }
    flushDeletes();
}

} // namespace
