/*
 * RedEye.h - the red-eye library libRedEye.so, opened by the platform layer at run time by its file
 * name and bound through four functions. Every function answers 0 for success.
 *
 * Records are plain C with fixed offsets, because the platform fills them by position:
 *   RE_IMAGE (96 bytes): size 96 at 0, width 4, height 8, format code 12, stride 16, first pixel 24,
 *     target width 72, target height 76; every other byte zero.
 *   RE_EXTRA_INFO (16 bytes): size 16 at 0, pointer to a second RE_IMAGE at 8.
 *   tagRE_LIST: a list head of two pointers (next, previous); an empty list points to itself.
 *
 * Detection finds red, round, isolated blobs (pupils lit by a flash) in the image and appends one
 * region per blob to the list, in the pixel coordinates of the image's target size when one is
 * given (so a small analysis copy can find regions for the full image). Correction takes the red
 * out of the listed regions and darkens them to a pupil's tone.
 */
#ifndef LUMIVO_REDEYE_H
#define LUMIVO_REDEYE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel format codes. */
enum {
    RE_FMT_BGR24 = 2,
    RE_FMT_BGRA32 = 3,
    RE_FMT_RGB24 = 5,
    RE_FMT_RGB48 = 7,
    RE_FMT_BGR48 = 15,
    RE_FMT_RGBA32 = 21,
    RE_FMT_RGBA64 = 22
};

typedef struct RE_IMAGE {
    int32_t size;         /* 96 */
    int32_t width;
    int32_t height;
    int32_t format;       /* RE_FMT_* */
    int32_t stride;       /* bytes */
    int32_t reserved20;
    uint8_t* pixels;      /* first byte of the first row */
    uint8_t reserved32[40];
    int32_t targetWidth;  /* size the regions are reported in; 0 = the image's own */
    int32_t targetHeight;
    uint8_t reserved80[16];
} RE_IMAGE;

typedef struct RE_EXTRA_INFO {
    int32_t size;         /* 16 */
    int32_t reserved4;
    RE_IMAGE* fullImage;  /* the image the regions belong to, or null */
} RE_EXTRA_INFO;

/* Region of interest: x, y, width, height in image pixels. */
typedef struct RE_ROI {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} RE_ROI;

typedef struct tagRE_LIST {
    struct tagRE_LIST* next;
    struct tagRE_LIST* prev;
} tagRE_LIST;

/* One detected pupil: a list node followed by its ellipse's bounding box (target pixels) and the
 * size of the image the box refers to. */
typedef struct RE_REGION {
    tagRE_LIST link;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t imageWidth;
    int32_t imageHeight;
} RE_REGION;

typedef uint32_t (*RE_PROGRESS)(void* user, uint32_t done, uint32_t total);

/* Finds pupils in `image` and appends them to `list`. 0 on success, 0x80000001 for a bad record. */
uint32_t ReDetectAutoEx(const RE_IMAGE* image, RE_EXTRA_INFO* extra, const RE_ROI* roi,
                        RE_PROGRESS progress, void* user, uint32_t flags, tagRE_LIST* list);
/* Detects and corrects in one call. */
uint32_t ReCorrectAuto(RE_IMAGE* image, const RE_ROI* roi, RE_PROGRESS progress, void* user,
                       uint32_t flags, uint32_t strength);
/* Corrects the listed regions in `image`'s pixels (scaled when the image has another size). */
uint32_t ReCorrectRegions(RE_IMAGE* image, tagRE_LIST* list, RE_PROGRESS progress, void* user,
                          uint32_t flags);
/* Frees every region of the list and leaves it empty. */
uint32_t ReListEmpty(tagRE_LIST* list);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(RE_IMAGE) == 96, "RE_IMAGE is 96 bytes");
static_assert(sizeof(RE_EXTRA_INFO) == 16, "RE_EXTRA_INFO is 16 bytes");
#endif

#endif /* LUMIVO_REDEYE_H */
