/*
 * Manages a stack of parameter layers with their masks and one crop record, held in raw arrays
 * that are either allocated here or borrowed from a public stack. An ownership flag decides
 * whether release() frees them or just lets go. Layers are copied bytewise, so their structs must
 * stay plain data. The view handed to the platform layer points at these same arrays and is valid
 * only while they live.
 */
#include "document/QLMVParams.h"

#include "document/DefaultParams.h"
#include "environment/Environment.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

void setDefaultMask(LMVMask& m)
{
    std::memset(&m, 0, sizeof(LMVMask));
    m.type = MASK_NONE;
    m.centerX = 0.5f;
    m.centerY = 0.5f;
    m.feather = 0.5f;
}

void setDefaultCrop(LMVCropSettings& c)
{
    std::memset(&c, 0, sizeof(LMVCropSettings));
    c.crop_center_x = 0.5f;
    c.crop_center_y = 0.5f;
    c.crop_w = 1.0f;
    c.crop_h = 1.0f;
}

// Floats compare exactly, so a NaN never matches.
bool masksEqual(const LMVMask& a, const LMVMask& b)
{
    return a.type == b.type && a.centerX == b.centerX && a.centerY == b.centerY && a.width == b.width
        && a.height == b.height && a.radius == b.radius && a.feather == b.feather && a.angle == b.angle
        && a.invert == b.invert && a.transparency == b.transparency;
}

} // namespace

// Frees nothing, so call it only on an object that holds no arrays. A count below 1 becomes 1,
// because layer 0 is written unconditionally.
void QLMVParams::allocate(int count)
{
    m_count = std::max(1, count);
    params = new LMVParams[m_count];
    masks = new LMVMask[m_count];
    cropSettings = new LMVCropSettings;
    m_ownsArrays = true;
    for (int i = 0; i < m_count; ++i) {
        lmv::defaults::initializeDefaultParams(&params[i]);
        setDefaultMask(masks[i]);
    }
    // Has to follow the loop, which sets each mask, this one included, to MASK_NONE.
    masks[0].type = MASK_ALL;
    setDefaultCrop(*cropSettings);
}

void QLMVParams::release()
{
    if (m_ownsArrays) {
        delete[] params;
        delete[] masks;
        delete cropSettings;
    }
    // m_count keeps its old value, so after a release either new arrays must follow, as in the
    // assignment, or the object must be at its end.
    params = nullptr;
    masks = nullptr;
    cropSettings = nullptr;
    m_ownsArrays = false;
}

bool QLMVParams::computeGradFilters() const
{
    return m_count >= 3 && masks && (masks[1].type != MASK_NONE || masks[2].type != MASK_NONE);
}

QLMVParams::QLMVParams(int count)
{
    allocate(count);
    m_gradFiltersEnabled = computeGradFilters();
}

QLMVParams::QLMVParams(LMVParams* block)
    : QLMVParams(4)
{
    if (block)
        std::memcpy(&params[0], block, sizeof(LMVParams));
}

QLMVParams::QLMVParams(QLMVParams* other)
    : QLMVParams(other ? other->count() : 4)
{
    if (other)
        CopyParams(other);
}

QLMVParams::QLMVParams(LMVParamsStack* stack)
{
    // A null stack leaves a count of 0 and null arrays; methods that touch layer 0 directly, such
    // as ToLMVParamsStack(), must not be called on such an object.
    if (stack) {
        m_count = stack->count;
        params = stack->params;
        masks = stack->masks;
        cropSettings = stack->cropSettings;
    }
    m_ownsArrays = false;
    m_gradFiltersEnabled = computeGradFilters();
}

QLMVParams::QLMVParams(const QLMVParams& other)
    : QLMVParams(other.count())
{
    CopyParams(&other);
}

QLMVParams& QLMVParams::operator=(const QLMVParams& other)
{
    // Without this check, release() would free the very arrays that are about to be copied.
    if (this == &other)
        return *this;
    // The target takes over the other's count and ends up owning its arrays, even if it wrapped
    // borrowed ones before. Views taken earlier from owned arrays are invalid from here on.
    release();
    m_count = other.m_count;
    params = new LMVParams[m_count];
    masks = new LMVMask[m_count];
    cropSettings = new LMVCropSettings;
    m_ownsArrays = true;
    std::memcpy(params, other.params, sizeof(LMVParams) * static_cast<size_t>(m_count));
    std::memcpy(masks, other.masks, sizeof(LMVMask) * static_cast<size_t>(m_count));
    std::memcpy(cropSettings, other.cropSettings, sizeof(LMVCropSettings));
    m_gradFiltersEnabled = other.m_gradFiltersEnabled;
    return *this;
}

QLMVParams::~QLMVParams() { release(); }

void QLMVParams::CopyParams(const QLMVParams* other)
{
    if (!other || other == this)
        return;
    // A shorter source would be read past its end; copy only the layers both stacks have.
    const int n = std::min(m_count, other->m_count);
    // Layers beyond n keep their contents. On a wrapping object this writes into the borrowed
    // arrays.
    std::memcpy(params, other->params, sizeof(LMVParams) * static_cast<size_t>(n));
    std::memcpy(masks, other->masks, sizeof(LMVMask) * static_cast<size_t>(n));
    std::memcpy(cropSettings, other->cropSettings, sizeof(LMVCropSettings));
    m_gradFiltersEnabled = other->m_gradFiltersEnabled;
}

int QLMVParams::numStackRuns() const
{
    if (m_count < 2)
        return 1;
    // Layer 0 counts whatever its mask; four layers of which only layer 2 has a mask give 2.
    int runs = 1;
    for (int i = 1; i < m_count; ++i) {
        if (masks[i].type != MASK_NONE)
            ++runs;
    }
    return runs;
}

bool QLMVParams::IsEqual(const QLMVParams* other) const
{
    if (!other)
        return false;
    const int runs = numStackRuns();
    if (m_count != other->m_count || m_gradFiltersEnabled != other->m_gradFiltersEnabled)
        return false;
    for (int i = 0; i < m_count; ++i) {
        if (!(params[i] == other->params[i]))
            return false;
        // Where both masks are MASK_NONE, leftover differences in their geometry do not matter.
        if ((masks[i].type != MASK_NONE || other->masks[i].type != MASK_NONE)
            && !masksEqual(masks[i], other->masks[i]))
            return false;
    }
    // Types and counts match by now, so the run count holds for both stacks. With a single run,
    // the crop is left out of the comparison.
    if (runs > 1) {
        const LMVCropSettings& a = *cropSettings;
        const LMVCropSettings& b = *other->cropSettings;
        if (a.bFlipX != b.bFlipX || a.bFlipY != b.bFlipY || a.crop_alpha != b.crop_alpha
            || a.crop_center_x != b.crop_center_x || a.crop_center_y != b.crop_center_y
            || a.crop_w != b.crop_w || a.crop_h != b.crop_h)
            return false;
    }
    return true;
}

void QLMVParams::ToLMVParamsStack(LMVParamsStack* stack)
{
    if (!stack)
        return;
    stack->count = m_count;
    stack->params = params;
    stack->masks = masks;
    stack->cropSettings = cropSettings;
    // Overwrites faces already in the record, so a caller that has some must set them after this
    // call.
    stack->faces = nullptr;
    stack->faceCount = 0;
    params[0].lvVersion = Environment::lvversion();
    // Changes this object's masks, not just the view: turning the switch on later does not bring
    // the types back. The count check keeps masks[2] inside the array.
    if (!m_gradFiltersEnabled && m_count > 2) {
        masks[1].type = MASK_NONE;
        masks[2].type = MASK_NONE;
    }
}

bool QLMVParams::initializeGradFiltersEnabled()
{
    // Call this after editing the public masks directly, since the switch does not follow them by
    // itself.
    m_gradFiltersEnabled = computeGradFilters();
    return m_gradFiltersEnabled;
}

bool QLMVParams::finishingToolsEnabled() const
{
    return m_count > 3 && params[3].bGroupFinishing;
}

void QLMVParams::CopyJobBGMaskParams(const QLMVParams* other)
{
    if (!other)
        return;
    params[0].bgm_iTolerance = other->params[0].bgm_iTolerance;
    params[0].bgm_iMaskKey1 = other->params[0].bgm_iMaskKey1;
    params[0].bgm_iExposure = other->params[0].bgm_iExposure;
    params[0].bgm_iMaskKey2 = other->params[0].bgm_iMaskKey2;
}

// The indexes are not checked. Masks stay where they are, so moving a whole layer takes
// swapMasks() with the same indexes too.
void QLMVParams::swapParams(int i, int j)
{
    if (i != j)
        std::swap(params[i], params[j]);
}

void QLMVParams::swapMasks(int i, int j)
{
    if (i != j)
        std::swap(masks[i], masks[j]);
}
