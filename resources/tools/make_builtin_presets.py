#!/usr/bin/env python3
"""Writes the eight built-in preset files and the eight crop presets of resources/presets/.

Every preset starts from the default correction of the platform layer (a value a file does not
name keeps its default when read) and names only what it changes: which correction groups are on,
and the strengths of a few stages. The recipes below are the whole design:

- AUTO is the common base: exposure with automatic strength, contrast, tint removal, moderate
  vibrancy, colour fidelity, highlight preservation, dynamic range, sharpening and noise removal.
- PEOPLE adds the skin and face groups: skin-tone correction with automatic 10-level skin-tone
  detection, skin depth and gentle retouching (smoothing, blemishes, eyes, teeth).
- The scene recipes (landscape, city, food, ...) move a few strengths from AUTO: vibrancy, local
  contrast, the sky and foliage tables, colour fidelity mode, sharpening, light diffusion.

The scene-detection groups (sd, sd-pro, School_and_Sports) hold one preset per scene label. Each
names the ordinary built-in preset it follows (its default preset) and carries that preset's
values, as a category preset does after setDefaultPresetForCategoryPreset. Labels without a preset
of their own fall to the group's default uid.

Run: python3 resources/tools/make_builtin_presets.py [output folder]  (default: resources/presets)
"""

import os
import sys
from xml.sax.saxutils import escape, quoteattr

# The elements of the "correction" element that the recipes use.
KNOWN = {
    "ASSOn", "DCF", "DCFOn", "TCC", "TCCOn", "aggressive", "bBuiltinInLutFoliage", "bBuiltinInLutSky",
    "bDynamic", "bGroupColor", "bGroupDetails", "bGroupEyes", "bGroupFace", "bGroupSkin", "bGroupSkintone",
    "bGroupTone", "bHighlightPreservation", "bLocalContrast", "bSkintone", "bSkintoneAuto", "contrast",
    "contrastOn", "exposureOn", "fbBlemish", "fbBlemishOn", "fbEyeCircles", "fbEyeCirclesOn", "fbEyeEnhance",
    "fbEyeEnhanceOn", "fbSmooth", "fbSmoothOn", "fbTeeth", "fbTeethOn", "governor", "iBlackEnhance",
    "iBuiltinInLutFoliageBrown", "iBuiltinInLutFoliageGreen", "iBuiltinInLutSky", "iDynamic",
    "iHighlightPreservation", "iLightDiffusion", "iLocalContrast", "iSkintoneAutoStrength", "lightDiffusionOn",
    "noiseRemovalOn", "sharpenOn", "shrp_scal_1", "skinDepth", "skinDepthOn", "skinToneCorrectionOn",
    "skinToneScale", "strength", "tintMethod", "tintOn", "tintScale",
}


def recipe(base, **changes):
    r = dict(base)
    r.update(changes)
    unknown = set(r) - KNOWN
    assert not unknown, unknown
    return r


AUTO = {
    "bGroupTone": True, "bGroupColor": True, "bGroupDetails": True,
    "exposureOn": True, "ASSOn": True, "aggressive": 1, "governor": 50,
    "contrastOn": True, "contrast": 50,
    "tintOn": True, "tintScale": 100,
    "TCCOn": True, "TCC": 25,
    "DCFOn": True, "DCF": 0,
    "bHighlightPreservation": True, "iHighlightPreservation": 50,
    "bDynamic": True, "iDynamic": 80,
    "sharpenOn": True, "shrp_scal_1": "0.5",
    "noiseRemovalOn": True,
}

PEOPLE = recipe(AUTO, **{
    "bGroupSkin": True, "bGroupSkintone": True, "bGroupFace": True, "bGroupEyes": True,
    "skinToneCorrectionOn": True, "skinToneScale": "1",
    "skinDepthOn": True, "skinDepth": 100,
    "bSkintone": True, "bSkintoneAuto": True, "iSkintoneAutoStrength": 100,
    "fbSmoothOn": True, "fbSmooth": 30,
    "fbBlemishOn": True, "fbBlemish": 40,
    "fbEyeEnhanceOn": True, "fbEyeEnhance": 30,
    "fbTeethOn": True, "fbTeeth": 25,
    "TCC": 15,
})


# Ordinary built-in groups: (file, English name, German name, presets).
# A preset: (English name, German name, description, values).
GROUPS = [
    ("other.preset", "Lumivo Primora", "Lumivo Primora", [
        ("iVanto '21", "iVanto '21", "Balanced automatic correction for every kind of photo.",
         recipe(PEOPLE, fbSmooth=15, fbBlemish=20, fbEyeEnhance=20, fbTeeth=15, TCC=25,
                lightDiffusionOn=True, iLightDiffusion=40, bLocalContrast=True, iLocalContrast=15)),
        # The set-up program's channel runs Natural on whatever a user drops in, so it keeps to what
        # brought the degraded copies of bench/quality's real photographs back without moving good ones:
        # the exposure stage at a fixed strength of 0 (the face-aware exposure and the levels with
        # dynamic range act), and the conservative tint removal at half strength, which takes part of
        # a cast away. Automatic strength lifted low-key photographs and over-exposed copies further,
        # vibrancy's black point clipped shadows, and contrast, colour fidelity, highlight
        # preservation, black enhancement and the stronger tint modes each moved good photographs
        # further than they brought casts or flat copies back. Without dynamic range nothing
        # stretches a flat or dark copy back. Noise removal and sharpening are retouching, which
        # Natural leaves out. No colour model ships, so the AI white balance stays off: without one
        # every image would be refused.
        ("Natural", "Natürlich", "Exposure and colour only, no retouching.",
         recipe(AUTO, ASSOn=False, strength=0, tintMethod=2, tintScale=50, TCCOn=False, contrastOn=False,
                DCFOn=False, bHighlightPreservation=False, bDynamic=False, iBlackEnhance=0,
                noiseRemovalOn=False, sharpenOn=False)),
        ("Vivid", "Lebendig", "Stronger colours and local contrast.",
         recipe(AUTO, TCC=60, DCF=1, bLocalContrast=True, iLocalContrast=30, iBlackEnhance=12)),
        ("Neutral", "Neutral", "Exposure and tint only; colours as shot.",
         recipe(AUTO, TCCOn=False, DCFOn=False, contrast=40)),
        ("Black & White", "Schwarzweiß", "Monochrome photos: tone and contrast without colour stages.",
         recipe(AUTO, TCCOn=False, tintOn=False, DCFOn=False, contrast=60, bLocalContrast=True, iLocalContrast=20)),
        ("Pets & Animals", "Haustiere & Tiere", "Fur detail and natural colours.",
         recipe(AUTO, shrp_scal_1="0.8", TCC=30, bLocalContrast=True, iLocalContrast=20)),
        ("Night Scene", "Nachtszene", "Low light: stronger noise removal, held-back highlights.",
         recipe(AUTO, iHighlightPreservation=80, shrp_scal_1="0.3", governor=70, TCC=20)),
        ("Indoor", "Innenraum", "Mixed artificial light: stronger tint removal.",
         recipe(AUTO, tintMethod=0, tintScale=120, TCC=20)),
    ]),
    ("people.preset", "People", "Menschen", [
        ("Natural Portrait", "Natürliches Porträt", "Skin tone and light retouching for single portraits.", PEOPLE),
        ("Soft Skin", "Weiche Haut", "Stronger smoothing and blemish removal.",
         recipe(PEOPLE, fbSmooth=55, fbBlemish=70, fbEyeCirclesOn=True, fbEyeCircles=40)),
        ("Group Photo", "Gruppenfoto", "Several faces: skin tone without close-up retouching.",
         recipe(PEOPLE, fbSmoothOn=False, fbEyeEnhanceOn=False, fbTeethOn=False, fbBlemish=20)),
        ("Kids & Babies", "Kinder & Babys", "Gentle: soft contrast, no teeth or eye retouching.",
         recipe(PEOPLE, contrast=40, fbTeethOn=False, fbEyeEnhanceOn=False, fbSmooth=15)),
        ("Wedding", "Hochzeit", "Bright whites kept, soft skin, light diffusion.",
         recipe(PEOPLE, iHighlightPreservation=75, lightDiffusionOn=True, iLightDiffusion=50, fbSmooth=40)),
        ("Backlit Portrait", "Porträt im Gegenlicht", "Faces against bright backgrounds.",
         recipe(PEOPLE, governor=75, iHighlightPreservation=80, iDynamic=100)),
        ("Night Portrait", "Nachtporträt", "Faces in low light: more noise removal, less sharpening.",
         recipe(PEOPLE, shrp_scal_1="0.3", governor=70, fbSmooth=35)),
        ("Sports", "Sport", "Action: crisper detail, no retouching.",
         recipe(PEOPLE, fbSmoothOn=False, fbBlemishOn=False, fbEyeEnhanceOn=False, fbTeethOn=False,
                shrp_scal_1="0.9", bLocalContrast=True, iLocalContrast=20)),
        ("Black & White Portrait", "Schwarzweiß-Porträt", "Monochrome portraits.",
         recipe(PEOPLE, TCCOn=False, DCFOn=False, tintOn=False, contrast=60)),
    ]),
    ("landscapes.preset", "Landscapes", "Landschaften", [
        ("Blue Sky", "Blauer Himmel", "Deeper sky and brighter greens.",
         recipe(AUTO, TCC=50, bBuiltinInLutSky=True, iBuiltinInLutSky=60, bLocalContrast=True, iLocalContrast=25)),
        ("Golden Hour", "Goldene Stunde", "Warm light kept: gentle tint removal.",
         recipe(AUTO, tintMethod=2, tintScale=60, TCC=40, iHighlightPreservation=70)),
        ("Green Foliage", "Grünes Laub", "Fresh greens and browns.",
         recipe(AUTO, TCC=45, bBuiltinInLutFoliage=True, iBuiltinInLutFoliageGreen=30, iBuiltinInLutFoliageBrown=20)),
        ("Autumn", "Herbst", "Rich autumn colours.",
         recipe(AUTO, TCC=55, DCF=1, bBuiltinInLutFoliage=True, iBuiltinInLutFoliageBrown=35)),
        ("Snow & Ice", "Schnee & Eis", "Bright scenes: no grey snow, highlights kept.",
         recipe(AUTO, governor=80, iHighlightPreservation=85, TCC=20)),
        ("Beach & Water", "Strand & Wasser", "Clear blues and bright sand.",
         recipe(AUTO, TCC=50, bBuiltinInLutSky=True, iBuiltinInLutSky=40, iHighlightPreservation=70)),
        ("Mountains", "Berge", "Haze cut with local contrast.",
         recipe(AUTO, bLocalContrast=True, iLocalContrast=40, TCC=40, iBlackEnhance=10)),
    ]),
    ("attractions.preset", "Attractions", "Sehenswürdigkeiten", [
        ("City & Architecture", "Stadt & Architektur", "Crisp lines and neutral walls.",
         recipe(AUTO, shrp_scal_1="0.8", bLocalContrast=True, iLocalContrast=30, TCC=20)),
        ("City Lights", "Lichter der Stadt", "Night streets: highlights held, noise removed.",
         recipe(AUTO, iHighlightPreservation=85, governor=65, TCC=35, shrp_scal_1="0.3")),
        ("Monuments", "Denkmäler", "Stone and sky: structure and deep blue.",
         recipe(AUTO, bLocalContrast=True, iLocalContrast=35, bBuiltinInLutSky=True, iBuiltinInLutSky=40)),
        ("Amusement Park", "Freizeitpark", "Bright colours.", recipe(AUTO, TCC=60, DCF=1)),
        ("Museum & Interiors", "Museum & Innenräume", "Mixed light indoors.",
         recipe(AUTO, tintMethod=0, tintScale=120, iDynamic=100)),
    ]),
    ("objects.preset", "Objects", "Objekte", [
        ("Food", "Essen", "Appetising warm colours, crisp texture.",
         recipe(AUTO, TCC=45, tintMethod=2, tintScale=70, shrp_scal_1="0.7")),
        ("Products", "Produkte", "Neutral colour, clean white background.",
         recipe(AUTO, TCC=10, tintMethod=3, tintScale=130, iHighlightPreservation=30, shrp_scal_1="0.7")),
        ("Flowers & Macro", "Blumen & Makro", "Saturated petals, fine detail.",
         recipe(AUTO, TCC=55, DCF=1, shrp_scal_1="0.8", iHighlightPreservation=70)),
        ("Documents", "Dokumente", "Paper white, text black.",
         recipe(AUTO, TCCOn=False, contrast=70, iBlackEnhance=20, shrp_scal_1="1")),
        ("Graphics", "Grafiken", "Flat colours left as drawn: exposure only.",
         recipe(AUTO, TCCOn=False, DCFOn=False, noiseRemovalOn=False, sharpenOn=False, contrast=30)),
    ]),
]

PRESETS = {(g[1], p[0]): p for g in GROUPS for p in g[3]}

# Scene labels: 1-8 people scenes, 51-60 and 91-92 other scenes, 100 monochrome, 101 unknown,
# 102 transparent pixels. (label, English name, German name, (group, preset) followed).
SCENES = [
    (1, "Portrait", "Porträt", ("People", "Natural Portrait")),
    (2, "Group", "Gruppe", ("People", "Group Photo")),
    (3, "Crowd & Events", "Menge & Veranstaltungen", ("People", "Group Photo")),
    (4, "Kids & Babies", "Kinder & Babys", ("People", "Kids & Babies")),
    (5, "Wedding", "Hochzeit", ("People", "Wedding")),
    (6, "Backlit Portrait", "Porträt im Gegenlicht", ("People", "Backlit Portrait")),
    (7, "Sports", "Sport", ("People", "Sports")),
    (8, "Night Portrait", "Nachtporträt", ("People", "Night Portrait")),
    (51, "Landscape", "Landschaft", ("Landscapes", "Blue Sky")),
    (52, "Sunset", "Sonnenuntergang", ("Landscapes", "Golden Hour")),
    (53, "Snow", "Schnee", ("Landscapes", "Snow & Ice")),
    (54, "Beach & Water", "Strand & Wasser", ("Landscapes", "Beach & Water")),
    (55, "Foliage", "Laub", ("Landscapes", "Green Foliage")),
    (56, "City & Architecture", "Stadt & Architektur", ("Attractions", "City & Architecture")),
    (57, "Night Scene", "Nachtszene", ("Lumivo Primora", "Night Scene")),
    (58, "Food", "Essen", ("Objects", "Food")),
    (59, "Pets & Animals", "Haustiere & Tiere", ("Lumivo Primora", "Pets & Animals")),
    (60, "Flowers", "Blumen", ("Objects", "Flowers & Macro")),
    (91, "Documents & Graphics", "Dokumente & Grafiken", ("Objects", "Documents")),
    (92, "Black & White", "Schwarzweiß", ("Lumivo Primora", "Black & White")),
    (101, "Everyday", "Alltag", ("Lumivo Primora", "iVanto '21")),
]
SCENE_MAP = {100: 92, 102: 91}  # monochrome -> black & white; transparent -> graphics

SCHOOL = [
    (1, "Individual Portrait", "Einzelporträt", ("People", "Natural Portrait")),
    (2, "Class Photo", "Klassenfoto", ("People", "Group Photo")),
    (3, "Team Photo", "Mannschaftsfoto", ("People", "Group Photo")),
    (4, "Indoor Sports", "Hallensport", ("People", "Sports")),
    (5, "Outdoor Sports", "Sport im Freien", ("People", "Sports")),
    (6, "Graduation", "Abschlussfeier", ("People", "Wedding")),
    (101, "School Day", "Schultag", ("Lumivo Primora", "iVanto '21")),
]

CATEGORY_GROUPS = [
    ("sd.preset", "20211221", "Lumivo AI Scenes", "Lumivo KI-Szenen", SCENES, SCENE_MAP),
    ("sd-pro.preset", "3000530", "Lumivo AI Scenes Pro", "Lumivo KI-Szenen Pro", SCENES, SCENE_MAP),
    ("School_and_Sports.preset", "5000200", "School & Sports", "Schule & Sport", SCHOOL, {}),
]

# The built-in crop presets, all head crops: (file, name, face type or None, head size, x offset,
# y offset, width ratio, height ratio, aspect-ratio choice of the crop tool).
CROPS = [
    ("4x5-full.crop", "4x5 Full body pose", None, "4.6", "0", "0.25", 4, 5, 12),
    ("4x5-headshot.crop", "4x5 Headshot", None, "1.843", "0", "0.254", 4, 5, 12),
    ("4x5-portrait.crop", "4x5 Portrait crop centered", None, "3", "0", "0.1", 4, 5, 12),
    ("Square-low.crop", "Square low crop", None, "3", "0", "20", 1, 1, 9),
    ("4x3x1.9.crop", "3x4 Default crop", 3, "1.9", "0", "14.66", 3, 4, 11),
    ("3x2x2.1.crop", "2x3 Default crop", 3, "2.1375", "0", "13.8", 2, 3, 10),
    ("4x3x1.9.type4.crop", "3x4 Default crop simple", 4, "1.9", "0", "14.66", 3, 4, 11),
    ("3x2x2.1.type4.crop", "2x3 Default crop simple", 4, "2.1375", "0", "13.8", 2, 3, 10),
]


def crop(name, face_type, head, off_x, off_y, w, h, ar):
    # The face type leads when it is written at all, as in the files the crop tool exports.
    body = "" if face_type is None else f"<type>{face_type}</type>"
    body += (f"<headSize>{head}</headSize><offX>{off_x}</offX><offY>{off_y}</offY><widthRatio>{w}</widthRatio>"
             f"<heightRatio>{h}</heightRatio><uiAR>{ar}</uiAR><targetHeadTopGap>0</targetHeadTopGap>"
             f"<uiCustomArW>1</uiCustomArW><uiCustomArH>1</uiCustomArH>")
    return (f"<cropPreset><headCropProperties>{body}</headCropProperties>"
            f"<names><name locale=\"user\">{escape(name)}</name></names></cropPreset>")


ORDER = ["sd.preset", "sd-pro.preset", "School_and_Sports.preset", "attractions.preset",
         "landscapes.preset", "objects.preset", "people.preset", "other.preset"]


def text(value):
    if value is True:
        return "true"
    if value is False:
        return "false"
    return str(value)


def names(en, de, child="name", tag="names"):
    return (f"<{tag}><{child} lang=\"de\">{escape(de)}</{child}>"
            f"<{child} lang=\"en\">{escape(en)}</{child}></{tag}>")


def profile(uid, en, de, description, values, default=None):
    out = ["<profile>", names(en, de)]
    if description:
        out.append(f"<descriptions><description lang=\"en\">{escape(description)}</description></descriptions>")
    out.append(f"<uid>{uid}</uid>")
    if default:
        out.append(f"<defaultPreset><type>system</type><groupName>{escape(default[0])}</groupName>"
                   f"<presetName>{escape(default[1])}</presetName></defaultPreset>")
    out.append("<LVVersion>6</LVVersion><correction>")
    for key in sorted(values):
        out.append(f"<{key}>{escape(text(values[key]))}</{key}>")
    out.append("</correction></profile>")
    return "".join(out)


def document(group_xml):
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profiles>" + group_xml + "</profiles>\n"


def build():
    files = {}
    for file, en, de, presets in GROUPS:
        body = "".join(profile(i + 1, p[0], p[1], p[2], p[3]) for i, p in enumerate(presets))
        files[file] = document(f"<group>{names(en, de)}{body}<readonly5>true</readonly5></group>")
    for file, uuid, en, de, scenes, mapping in CATEGORY_GROUPS:
        body = []
        for label, sen, sde, default in scenes:
            followed = PRESETS[default]
            body.append(profile(label, sen, sde, followed[2], followed[3], default))
        for label, target in sorted(mapping.items()):
            body.append(f"<profile><uid>{label}</uid><mapto>{target}</mapto></profile>")
        files[file] = document(f"<group uuid={quoteattr(uuid)}><default_uid>101</default_uid>{names(en, de)}"
                               f"{''.join(body)}<readonly5>true</readonly5></group>")
    assert sorted(files) == sorted(ORDER)
    for row in CROPS:
        files["crop/" + row[0]] = crop(*row[1:])
    return files


def write_tree(files):
    """Writes {relative path: text} below the folder given on the command line (or resources/presets)."""
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "presets")
    for name, content in files.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(content)


def main():
    write_tree(build())


if __name__ == "__main__":
    main()
