/*
 * Keeps a fixed number of layers, each a parameter record paired with a mask, plus one crop, one
 * face list, a skip flag and a content-rejection value shared by the whole stack. Data comes in
 * from the public block or from another stack, and the queries at the end then tell which stages
 * have to run. Layer 0 is the base: face, red-eye and noise work depend on it and the skip flag
 * alone, while later layers count as extra runs only when their mask has a type.
 */
#include "parameters/ParametersLVStack.h"

#include <algorithm>
#include <cstring>

// A count below 1 becomes 1, so layer 0 exists and the queries can index it unchecked.
ParametersLVStack::ParametersLVStack(int count)
    : m_count(std::max(1, count))
{
    m_layers = new ParametersLV[m_count];
    m_masks = new LMVMask[m_count];
    for (int i = 0; i < m_count; ++i) {
        std::memset(&m_masks[i], 0, sizeof(LMVMask));
        m_masks[i].type = i == 0 ? MASK_ALL : MASK_NONE;
        m_masks[i].centerX = 0.5f;
        m_masks[i].centerY = 0.5f;
    }
    std::memset(&m_crop, 0, sizeof(m_crop));
    m_crop.crop_center_x = 0.5f;
    m_crop.crop_center_y = 0.5f;
    m_crop.crop_w = 1.0f;
    m_crop.crop_h = 1.0f;
}

ParametersLVStack::~ParametersLVStack()
{
    delete[] m_layers;
    delete[] m_masks;
    delete[] m_faces;
}

void ParametersLVStack::CopyFaces(const SFB_FACE* faces, int count)
{
    // The old list is freed before the copy, so the argument must not point into this stack's own
    // faces.
    delete[] m_faces;
    m_faces = nullptr;
    m_faceCount = 0;
    if (faces && count > 0) {
        m_faces = new SFB_FACE[count];
        std::memcpy(m_faces, faces, sizeof(SFB_FACE) * static_cast<size_t>(count));
        m_faceCount = count;
    }
}

void ParametersLVStack::FromLMVParamsStack(const LMVParamsStack* stack, const int32_t* contentRejection)
{
    if (!stack)
        return;
    // Surplus source layers are dropped, and a shorter source leaves the rest untouched: with 4
    // layers here and 2 supplied, layers 2 and 3 keep their values.
    const int m = std::min(m_count, static_cast<int>(stack->count));
    for (int i = 0; i < m; ++i) {
        if (stack->params)
            m_layers[i].FromLMVParams(&stack->params[i]);
        if (stack->masks)
            m_masks[i] = stack->masks[i];
    }
    if (stack->cropSettings)
        m_crop = *stack->cropSettings;
    CopyFaces(stack->faces, stack->faces ? stack->faceCount : 0);
    m_skip = (stack->params && stack->count > 0) ? stack->params[0].bSkip : false;
    if (contentRejection)
        m_contentRejection = *contentRejection;
}

void ParametersLVStack::CopyParams(const ParametersLVStack* other)
{
    if (!other || other == this)
        return;
    const int m = std::min(m_count, other->m_count);
    for (int i = 0; i < m; ++i) {
        m_layers[i].CopyParams(&other->m_layers[i]);
        m_masks[i] = other->m_masks[i];
    }
    m_crop = other->m_crop;
    CopyFaces(other->m_faces, other->m_faceCount);
    m_skip = other->m_skip;
    m_contentRejection = other->m_contentRejection;
}

// Layer 0 counts whatever its mask is: types MASK_ALL, MASK_NONE, MASK_ALL give 2 runs.
int ParametersLVStack::numStackRuns() const
{
    if (m_skip || m_count < 2)
        return 1;
    int runs = 1;
    for (int i = 1; i < m_count; ++i) {
        if (m_masks[i].type != MASK_NONE)
            ++runs;
    }
    return runs;
}

bool ParametersLVStack::IsEqual(const ParametersLVStack* other) const
{
    if (!other)
        return false;
    if (numStackRuns() != other->numStackRuns() || m_count != other->m_count || m_skip != other->m_skip)
        return false;
    for (int i = 0; i < m_count; ++i) {
        // A fresh layer compares unequal even to itself, so a newly built stack never matches.
        if (!m_layers[i].IsEqual(&other->m_layers[i]))
            return false;
        const LMVMask& a = m_masks[i];
        const LMVMask& b = other->m_masks[i];
        // Geometry left in two unused masks is ignored.
        if (a.type == MASK_NONE && b.type == MASK_NONE)
            continue;
        if (a.type != b.type || !(a.centerX == b.centerX) || !(a.centerY == b.centerY) || !(a.width == b.width)
            || !(a.height == b.height) || !(a.radius == b.radius) || !(a.feather == b.feather)
            || !(a.angle == b.angle) || a.invert != b.invert || !(a.transparency == b.transparency))
            return false;
    }
    // The crop matters only from two runs up; both run counts already match, so testing one side
    // is enough.
    if (numStackRuns() >= 2) {
        const LMVCropSettings& a = m_crop;
        const LMVCropSettings& b = other->m_crop;
        if (a.bFlipX != b.bFlipX || a.bFlipY != b.bFlipY || !(a.crop_alpha == b.crop_alpha)
            || !(a.crop_center_x == b.crop_center_x) || !(a.crop_center_y == b.crop_center_y)
            || !(a.crop_w == b.crop_w) || !(a.crop_h == b.crop_h))
            return false;
    }
    return true;
}

void ParametersLVStack::setDoFB(bool enable)
{
    for (int i = 0; i < m_count; ++i)
        m_layers[i].setDoFB(enable);
}

void ParametersLVStack::setForDetector(LMVDetector*) {}

bool ParametersLVStack::doFB() const { return !m_skip && m_layers[0].doFB(); }

bool ParametersLVStack::doRedEye() const { return !m_skip && m_layers[0].iRedEye != 0; }

bool ParametersLVStack::doNoise() const { return !m_skip && m_layers[0].nr_bEnabled != 0; }

bool ParametersLVStack::doLV() const
{
    if (m_skip)
        return false;
    // Answers before any mask is looked at, so it holds even if layer 0 has MASK_NONE.
    if (m_layers[0].dp2_bEnable)
        return true;
    for (int i = 0; i < m_count; ++i) {
        if (m_masks[i].type != MASK_NONE && m_layers[i].doLV())
            return true;
    }
    return false;
}
