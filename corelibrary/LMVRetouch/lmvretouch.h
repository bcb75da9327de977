/*
 * lmvretouch.h - the face-retouching C interface.
 *
 * One profile per image: create it, fill it once from the image and its face-mesh landmarks
 * (lmvretouch_precalc), apply the enabled retouch operations to buffers of the precalculated size
 * or a proportionally scaled one as often as wanted (lmvretouch_apply), destroy it.
 *
 * Buffers: width x height pixels, rows stride bytes apart; 8 or 16 bits per sample (16-bit samples
 * are little-endian words); 3 samples a pixel, or 4 with the alpha switch (the fourth is never
 * read or written); RGB order, or BGR with the BGR switch. Landmarks: 478 x (x, y, z) floats per
 * face, x and y as fractions of the landmark width and height, faces one after another; 52 blend
 * shapes and one skin type per face.
 */
#ifndef LUMIVO_LMVRETOUCH_H
#define LUMIVO_LMVRETOUCH_H

#include <lumivo/lmv_param.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new, empty profile; never null except when memory runs out. */
void* lmvretouch_createProfile(void);
/* Destroys the profile; null is ignored. */
void lmvretouch_destroyProfile(void* profile);
/* The image-filter library's thread count: 1 single-threaded, -1 its default. */
void lmvretouch_setnumthreads_opencv(int n);

/* Fills the profile once; a filled profile, a null one or a face count of 0 or less is left alone.
 * skinEngine is the skin-segmentation ILMVAIEngine (not owned). rleData, when given, is a skin mask
 * of rleWidth x rleHeight: run-length coded as lmvretouch_fill_skinsegm_rle writes it (rleByteLength
 * >= 2) or uncompressed, rleWidth x rleHeight bytes (rleByteLength <= 0); the model then is not run.
 * wholeMaskOnly stops after the whole-image skin mask. */
void lmvretouch_precalc(void* profile, void* skinEngine, int rleWidth, int rleHeight, int rleByteLength,
                        const unsigned char* rleData, bool wholeMaskOnly, void* ignored, int landmarkWidth,
                        int landmarkHeight, int faceCount, const float* landmarks, const float* blendShapes, const int* skinTypes,
                        unsigned char* image, int width, int height, int stride, int is16, int bgr, int alpha);

/* Applies the enabled operations of the record in place. -1 for a null profile; 0 when done (also
 * when the profile found no face); -2 when an operation failed on some face: that face keeps its
 * pixels, the other faces are retouched. One thread per face with two or more faces, unless
 * singleThreaded is 1 and the record's bBlush is 0. */
int lmvretouch_apply(void* profile, unsigned char* image, int width, int height, int stride, int is16, int bgr,
                     int alpha, const LMVFBPARAM* param, int singleThreaded);

/* Copies the whole-image skin mask: a null destination only reports its size. 0 done, -1 null
 * profile, -2 no skin mask, -3 the given size is not the mask's (nothing copied). */
int lmvretouch_fill_skinsegm(void* profile, int* width, int* height, unsigned char* destination);
/* The skin mask run-length coded: per block of 65,535 pixels the value bit of its first pixel,
 * then the lengths of its runs, 16-bit entries. A null destination only reports the sizes.
 * 0 done, -1 null profile, -2 no skin mask. */
int lmvretouch_fill_skinsegm_rle(void* profile, int* width, int* height, unsigned char* destination,
                                 int* byteLength);

#ifdef __cplusplus
}
#endif

#endif
