#version 120
#extension GL_ARB_texture_rectangle : require
// The dynamic-range model's tone curves on one pixel: global curves, a 16 x 16 grid of local
// curves and a 16 x 16 map of fusion weights, each curve nine knots of a weight and a bias per
// channel, already blended with the identity by the strength.

uniform sampler2D image;
uniform sampler2DRect globalTransform; // 64 x 1: five zeros, then per knot (weight, bias) of r, g, b
uniform sampler2DRect localTransform;  // 512 x 16, two floats a texel: row y, cell x from float 80 + 54 x
uniform sampler2DRect fusionTransform; // 256 x 1: the fusion weights, cell rows first
uniform float divider;
uniform int displayMode;
uniform float whiteBalance;
uniform int orientation;

varying vec2 texCoord;

float globalValue(int i)
{
    return texture2DRect(globalTransform, vec2(float(i) + 0.5, 0.5)).r;
}

float localValue(int row, int i)
{
    int texel = i / 2;
    vec2 pair = texture2DRect(localTransform, vec2(float(texel) + 0.5, float(row) + 0.5)).rg;
    return (i - texel * 2) == 0 ? pair.r : pair.g;
}

// Weight and bias of channel c at the knot position z (0 .. 8) of a global curve.
vec2 globalCurve(int c, int k0, float t)
{
    int a = 5 + k0 * 6 + c * 2;
    int b = a + 6;
    return vec2(mix(globalValue(a), globalValue(b), t), mix(globalValue(a + 1), globalValue(b + 1), t));
}

vec2 localCurve(int row, int cell, int c, int k0, float t)
{
    int a = 80 + cell * 54 + k0 * 6 + c * 2;
    int b = a + 6;
    return vec2(mix(localValue(row, a), localValue(row, b), t), mix(localValue(row, a + 1), localValue(row, b + 1), t));
}

float fusionValue(int row, int cell)
{
    return texture2DRect(fusionTransform, vec2(float(row * 16 + cell) + 0.5, 0.5)).r;
}

void main()
{
    vec4 source = texture2D(image, texCoord);
    vec3 c = source.rgb;
    vec2 grid = texCoord * (15.0 - 1e-7);
    int x0 = int(floor(grid.x)), y0 = int(floor(grid.y));
    int x1 = min(x0 + 1, 15), y1 = min(y0 + 1, 15);
    float fx = grid.x - float(x0), fy = grid.y - float(y0);

    vec3 globalResult, localResult;
    for (int ch = 0; ch < 3; ++ch) {
        float z = c[ch] * (8.0 - 1e-7);
        int k0 = int(floor(z));
        float t = z - float(k0);
        vec2 g = globalCurve(ch, k0, t);
        globalResult[ch] = g.x * c[ch] + g.y;
        vec2 l00 = localCurve(y0, x0, ch, k0, t), l01 = localCurve(y0, x1, ch, k0, t);
        vec2 l10 = localCurve(y1, x0, ch, k0, t), l11 = localCurve(y1, x1, ch, k0, t);
        vec2 l = mix(mix(l00, l01, fx), mix(l10, l11, fx), fy);
        localResult[ch] = l.x * c[ch] + l.y;
    }
    float fusion = mix(mix(fusionValue(y0, x0), fusionValue(y0, x1), fx), mix(fusionValue(y1, x0), fusionValue(y1, x1), fx), fy);
    vec3 result = clamp(mix(globalResult, localResult, fusion), 0.0, 1.0);
    // The model's brightness with the input's colours, by the white-balance amount.
    float exposure = (result.r + result.g + result.b + 1.0 / 255.0) / (c.r + c.g + c.b + 1.0 / 255.0);
    vec3 outColour = clamp(c * exposure * (1.0 - whiteBalance) + whiteBalance * result, 0.0, 1.0);

    if (displayMode == 1)
        outColour = clamp(globalResult, 0.0, 1.0);
    else if (displayMode == 2)
        outColour = clamp(localResult, 0.0, 1.0);
    else if (displayMode == 3)
        outColour = vec3(fusion);
    if (displayMode == 4) {
        outColour = clamp(globalResult, 0.0, 1.0);
        float u = texCoord.x;
        int k = int(floor(u * (8.0 - 1e-7)));
        float t = u * (8.0 - 1e-7) - float(k);
        for (int ch = 0; ch < 3; ++ch) {
            vec2 g = globalCurve(ch, k, t);
            if (abs(texCoord.y - (1.0 - (g.x * u + g.y))) < 0.001)
                outColour = vec3(ch == 0 ? 1.0 : 0.0, ch == 1 ? 1.0 : 0.0, ch == 2 ? 1.0 : 0.0);
        }
        if (abs(texCoord.y - (1.0 - u)) < 0.001)
            outColour = vec3(1.0);
    } else {
        bool untouched = (orientation == 0 && texCoord.x < divider) || (orientation == 90 && 1.0 - texCoord.y < divider) ||
                         (orientation == 180 && 1.0 - texCoord.x < divider) || (orientation == 270 && texCoord.y > divider);
        if (untouched)
            outColour = c;
    }
    gl_FragColor = vec4(outColour, source.a);
}
