/*
 * lmv_image.h - the image descriptor that every engine call takes.
 *
 * Plain C, shared by the engine's exported interface and its internal stages, so that an image
 * passes from the caller down to the per-pixel code without conversion. The caller owns the
 * descriptor and its pixels; the engine never frees either.
 */
#ifndef LUMIVO_LMV_IMAGE_H
#define LUMIVO_LMV_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats; 16-bit samples are little-endian words. */
typedef enum LMVPIXELFORMAT {
    LMV_PIXEL_BGR24 = 0,  /* 3 bytes per pixel */
    LMV_PIXEL_RGB24 = 1,  /* 3 */
    LMV_PIXEL_RGBA32 = 2, /* 4 */
    LMV_PIXEL_BGR48 = 3,  /* 6 */
    LMV_PIXEL_BGRA64 = 4, /* 8 */
    LMV_PIXEL_BGRA32 = 5, /* 4 */
    LMV_PIXEL_RGB48 = 6,  /* 6 */
    LMV_PIXEL_RGBA64 = 7, /* 8 */
    /* Not formats: they make every 32-bit value a value of the type, since a caller may pass any
     * number here and the engine must be able to read it to refuse it. */
    LMV_PIXEL_FORMAT_LOWEST_VALUE = -2147483647 - 1,
    LMV_PIXEL_FORMAT_HIGHEST_VALUE = 2147483647
} LMVPIXELFORMAT;

/* Image descriptor. 16-bit images must start every row on a whole 16-bit word (an even stride and
 * an even address of the first byte); the engine refuses others with its argument error. */
typedef struct LMVIMAGE {
    int32_t width;         /* pixels */
    int32_t height;        /* rows */
    int32_t stride;        /* bytes from one row to the next */
    LMVPIXELFORMAT format;
    uint8_t* data;         /* first byte of the first row, samples interleaved */
} LMVIMAGE;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LUMIVO_LMV_IMAGE_H */
