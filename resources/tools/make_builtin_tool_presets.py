#!/usr/bin/env python3
"""Writes the built-in tool presets of resources/presets/{SelectiveColor,GraduatedFilter,FinishingTools}.

Each file is what the tool preset writer produces for the preset: the root element of its kind,
its names in seven languages (the English one is the file name without sort prefix and
extension), and the tool's own section of parameters. Values:

- Selective colour: the eight colour ranges keep the default hue ramps of the tool (centres 0, 20,
  60, 120, 180, 240, 280 and 320 degrees, range 15, feather 15); each preset changes hue,
  saturation and lightness of the ranges its name speaks of.
- Graduated filter, vignettes: a radial mask centred at 0.5, 0.5 in both layers, the second
  inverted (the edges); the finishing-tools change sits in the layer it names (edges or centre).
- Graduated filter, gradients: a top mask in layer 1 (sky), a bottom mask in layer 2 (ground),
  each with its finishing tools and, where the name asks for it, the sky or foliage table.
- The two "Reset" files hold only the masks.
- Finishing tools: blacks -7, shadows 5, highlights 7, contrast 4; everything else off at 0.

Run: python3 resources/tools/make_builtin_tool_presets.py [output folder]  (default: resources/presets)
"""

import sys
from xml.sax.saxutils import escape

sys.dont_write_bytecode = True  # the check runs this from the source tree: leave nothing behind
from make_builtin_presets import write_tree  # noqa: E402

LANGS = ("de", "en", "es", "fr", "pt", "ru", "zh")


def names(en, de, es, fr, pt, zh, ru):
    return {"de": de, "en": en, "es": es, "fr": fr, "pt": pt, "ru": ru, "zh": zh}


def write_names(n):
    return "<names>" + "".join(f"<name lang=\"{k}\">{escape(n[k])}</name>" for k in sorted(n)) + "</names>"


def element(name, value):
    if value is True:
        value = "true"
    elif value is False:
        value = "false"
    return f"<{name}>{escape(str(value))}</{name}>"


# ---- Selective colour ----------------------------------------------------------------------------

CENTRES = (0, 20, 60, 120, 180, 240, 280, 320)
RANGES = ("red", "orange", "yellow", "green", "aqua", "blue", "purple", "magenta")


def ramp(index, rng=15, feather=15):
    c = CENTRES[index]
    r = (c - feather - (rng + 1) // 2 + 360) % 360
    a = (feather + r + 360) % 360
    m = (rng + a + 360) % 360
    p = (rng + 2 * feather + r + 360) % 360
    return r, a, m, p


def selective_color(changes, split=None):
    out = [element("bSelectiveColor", True), element("bGroupSelectiveColor", True),
           element("bSplitColor", split is not None), element("iSplitColorCold", split[0] if split else 0),
           element("iSelectiveColorIndex", 0), element("iSplitColorWarm", split[1] if split else 0)]
    for i, colour in enumerate(RANGES):
        h, s, l = changes.get(colour, (0, 0, 0))
        out.append(element(f"SelectiveColor{i}", "|".join(str(v) for v in ramp(i) + (h, s, l))))
    return "".join(out)


SELECTIVE = [
    ("1_Clear White Background",
     names("Clear White Background", "Klarer weißer Hintergrund", "Fondo blanco limpio", "Fond blanc net",
           "Fundo branco limpo", "纯净白色背景", "Чистый белый фон"),
     selective_color({"yellow": (0, -40, 25), "aqua": (0, -30, 20), "blue": (0, -30, 20), "purple": (0, -20, 10)})),
    ("2_Deep Blues",
     names("Deep Blues", "Tiefes Blau", "Azules profundos", "Bleus profonds", "Azuis profundos", "深邃蓝色",
           "Глубокие синие"),
     selective_color({"aqua": (0, 20, -10), "blue": (0, 35, -15)})),
    ("3_Desaturated Greens",
     names("Desaturated Greens", "Entsättigte Grüntöne", "Verdes desaturados", "Verts désaturés",
           "Verdes dessaturados", "低饱和绿色", "Приглушённые зелёные"),
     selective_color({"yellow": (0, -15, 0), "green": (0, -45, 0), "aqua": (0, -15, 0)})),
    ("4_Desaturated Reds",
     names("Desaturated Reds", "Entsättigte Rottöne", "Rojos desaturados", "Rouges désaturés",
           "Vermelhos dessaturados", "低饱和红色", "Приглушённые красные"),
     selective_color({"red": (0, -45, 0), "orange": (0, -10, 0), "magenta": (0, -20, 0)})),
    ("5_Teal & Orange",
     names("Teal & Orange", "Petrol & Orange", "Verde azulado y naranja", "Sarcelle et orange",
           "Azul-petróleo e laranja", "青橙色调", "Бирюзовый и оранжевый"),
     selective_color({"orange": (-3, 20, 0), "yellow": (-10, -10, 0), "green": (30, -20, 0),
                      "aqua": (10, 25, 0), "blue": (-15, 15, 0)}, split=(15, 15))),
]

# ---- Graduated filter ------------------------------------------------------------------------------

FINISHING = ("Temp", "Tint", "Exposure", "Blacks", "Shadows", "Highlights", "Whites", "Saturation",
             "Vibrancy", "Contrast")
ZERO_GUID = "0" * 32
GREEN_GUID = "7215dd55be396c262099798f7d37f084"
BROWN_GUID = "a5dc5b180d3e730407cdf780dd7e3a8c"


def finishing(**values):
    unknown = set(values) - {f.lower() for f in FINISHING}
    assert not unknown, unknown
    out = []
    for f in FINISHING:
        v = values.get(f.lower(), 0)
        out.append(element(f"bFinish{f}", v != 0))
        out.append(element(f"iFinish{f}", v))
    return "".join(out)


def lut(sky=0, green=0, brown=0):
    return "".join([
        element("bBuiltinInLutSky", sky != 0), element("iBuiltinInLutSky", sky),
        element("guidBuiltinInlutSky", ZERO_GUID),
        element("bBuiltinInLutFoliage", green != 0 or brown != 0), element("iBuiltinInLutFoliageGreen", green),
        element("guidBuiltinInlutFoliageGreen", GREEN_GUID), element("iBuiltinInLutFoliageBrown", brown),
        element("guidBuiltinInlutFoliageBrown", BROWN_GUID)])


def mask(kind, invert, cx=0.5, cy=0.5, width=0.8, height=0.9, radius=0.5, feather=0.5, angle=0):
    return "".join([
        element("mask.type", kind), element("mask.invert", invert), element("mask.centerX", cx),
        element("mask.centerY", cy), element("mask.width", width), element("mask.height", height),
        element("mask.radius", radius), element("mask.feather", feather), element("mask.angle", angle),
        element("mask.transparency", 0)])


RADIAL, TOP, BOTTOM = 2, 3, 4


def layers(first, second):
    return f"<correctionLayer1>{first}</correctionLayer1><correctionLayer2>{second}</correctionLayer2>"


def vignette(centre=None, edges=None):
    return layers(mask(RADIAL, False) + ("" if centre is None else finishing(**centre) + lut()),
                  mask(RADIAL, True) + ("" if edges is None else finishing(**edges) + lut()))


def gradient(sky=None, ground=None, sky_lut=None, ground_lut=None):
    top = mask(TOP, False, cy=0.35, feather=0.3)
    bottom = mask(BOTTOM, False, cy=0.65, feather=0.3)
    if sky is not None:
        top += finishing(**sky) + lut(**(sky_lut or {}))
    if ground is not None:
        bottom += finishing(**ground) + lut(**(ground_lut or {}))
    return layers(top, bottom)


GRADUATED = [
    ("1_Vignettes/1_Heavy Portrait Vignette",
     names("Heavy Portrait Vignette", "Starke Porträtvignette", "Viñeta de retrato intensa",
           "Vignette portrait prononcée", "Vinheta de retrato forte", "浓重人像暗角", "Сильная портретная виньетка"),
     vignette(centre={}, edges={"exposure": -40})),
    ("1_Vignettes/2_Light Portrait Vignette",
     names("Light Portrait Vignette", "Leichte Porträtvignette", "Viñeta de retrato suave",
           "Vignette portrait légère", "Vinheta de retrato suave", "轻度人像暗角", "Лёгкая портретная виньетка"),
     vignette(centre={}, edges={"exposure": -20})),
    ("1_Vignettes/3_Brighten Edges Vignette",
     names("Brighten Edges Vignette", "Vignette mit aufgehellten Rändern", "Viñeta de bordes aclarados",
           "Vignette bords éclaircis", "Vinheta de bordas clareadas", "边缘提亮暗角", "Виньетка с осветлением краёв"),
     vignette(centre={}, edges={"exposure": 25, "shadows": 15})),
    ("1_Vignettes/4_Edge Depth Vignette",
     names("Edge Depth Vignette", "Vignette mit Randtiefe", "Viñeta de profundidad en bordes",
           "Vignette profondeur des bords", "Vinheta de profundidade nas bordas", "边缘纵深暗角",
           "Виньетка с глубиной краёв"),
     vignette(centre={}, edges={"contrast": 20, "blacks": -10, "saturation": -10})),
    ("1_Vignettes/5_Center Boost Vignette",
     names("Center Boost Vignette", "Vignette mit betonter Mitte", "Viñeta de realce central",
           "Vignette centre renforcé", "Vinheta de realce central", "中心增强暗角", "Виньетка с усилением центра"),
     vignette(centre={"exposure": 15, "contrast": 10, "vibrancy": 10}, edges={})),
    ("1_Vignettes/6_Reset Vignette",
     names("Reset Vignette", "Vignette zurücksetzen", "Restablecer viñeta", "Réinitialiser la vignette",
           "Redefinir vinheta", "重置暗角", "Сбросить виньетку"),
     vignette()),
    ("2_Gradients/1_Blue Sky Field Gradient",
     names("Blue Sky Field Gradient", "Verlauf Blauer Himmel über Feld", "Degradado cielo azul y campo",
           "Dégradé ciel bleu et champ", "Gradiente céu azul e campo", "蓝天田野渐变",
           "Градиент: голубое небо и поле"),
     gradient(sky={"exposure": -15}, ground={"vibrancy": 15}, sky_lut={"sky": 60}, ground_lut={"green": 30})),
    ("2_Gradients/2_Desert Landscape Gradient",
     names("Desert Landscape Gradient", "Verlauf Wüstenlandschaft", "Degradado paisaje desértico",
           "Dégradé paysage désertique", "Gradiente paisagem desértica", "沙漠风景渐变",
           "Градиент: пустынный пейзаж"),
     gradient(sky={"exposure": -10, "temp": -10}, ground={"temp": 15, "saturation": 10})),
    ("2_Gradients/3_Amber Field Gradient",
     names("Amber Field Gradient", "Verlauf Bernsteinfeld", "Degradado campo ámbar", "Dégradé champ ambré",
           "Gradiente campo âmbar", "琥珀田野渐变", "Градиент: янтарное поле"),
     gradient(sky={"exposure": -10, "temp": 10}, ground={"temp": 25, "vibrancy": 10}, ground_lut={"brown": 30})),
    ("2_Gradients/4_Waterfront Gradient",
     names("Waterfront Gradient", "Verlauf Uferlandschaft", "Degradado costero", "Dégradé bord de l'eau",
           "Gradiente beira-mar", "水岸渐变", "Градиент: набережная"),
     gradient(sky={"exposure": -15, "highlights": -20}, ground={"temp": -10, "contrast": 10})),
    ("2_Gradients/5_Shadow Floor Gradient",
     names("Shadow Floor Gradient", "Verlauf aufgehellter Boden", "Degradado de suelo en sombra",
           "Dégradé sol ombragé", "Gradiente de chão sombreado", "阴影地面渐变",
           "Градиент: затенённый передний план"),
     gradient(sky={"highlights": -10}, ground={"shadows": 25, "blacks": 10})),
    ("2_Gradients/6_Reset Linear Gradient",
     names("Reset Linear Gradient", "Linearen Verlauf zurücksetzen", "Restablecer degradado lineal",
           "Réinitialiser le dégradé linéaire", "Redefinir gradiente linear", "重置线性渐变",
           "Сбросить линейный градиент"),
     gradient()),
]

FINISHING_TOOLS = [
    ("1_Finishing Tools",
     names("Finishing Tools", "Abschlusswerkzeuge", "Herramientas de acabado", "Outils de finition",
           "Ferramentas de acabamento", "收尾工具", "Финишные инструменты"),
     finishing(blacks=-7, shadows=5, highlights=7, contrast=4)),
]

TOOLS = [
    ("SelectiveColor", "selectivecolor", "SelectiveColorPreset", SELECTIVE),
    ("GraduatedFilter", "graduatedfilter", "GraduatedFilterPreset", GRADUATED),
    ("FinishingTools", "finishingtools", "FinishingToolsPreset", FINISHING_TOOLS),
]


def build():
    files = {}
    for folder, extension, root, presets in TOOLS:
        for stem, n, params in presets:
            assert n["en"] == stem.split("/")[-1].split("_", 1)[1]
            assert sorted(n) == sorted(LANGS)
            files[f"{folder}/{stem}.{extension}"] = f"<{root}>{write_names(n)}<params>{params}</params></{root}>"
    return files


def main():
    write_tree(build())


if __name__ == "__main__":
    main()
