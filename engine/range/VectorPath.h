// Run-time choice between the AVX2 kernels of the tone and colour stages and their scalar twins.
// Every kernel's vector form performs the scalar form's single-precision and integer operations
// in the same order on eight pixels at once, so both give the same bytes; the choice only
// changes the speed.
#pragma once

// The processor runs AVX2 code (asked once).
bool CoreVectorPathAvailable();
// The vector forms run: available and not switched off.
bool CoreVectorPathEnabled();
// Switches the vector forms off (false) or back on where available (true). For tests and
// benchmarks; set it while no apply is running.
void SetCoreVectorPathEnabled(bool enabled);

// The wider forms of a few kernels (AVX-512 with byte permutes: 256-entry byte tables read with
// two permutes instead of a gather), tried before the AVX2 forms. They too give the scalar
// bytes. Available: the processor runs them (asked once). Enabled: available, the vector path
// enabled, and not switched off.
bool CoreWideVectorPathAvailable();
bool CoreWideVectorPathEnabled();
// Switches the wider forms off (false), so that the AVX2 forms run, or back on where available
// (true). For tests and benchmarks; set it while no apply is running.
void SetCoreWideVectorPathEnabled(bool enabled);

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define LMV_CORE_HAVE_AVX2_KERNELS 1
// Marks a function compiled for AVX2 (called only when CoreVectorPathEnabled() is true). No FMA:
// products and sums stay separately rounded, as in the scalar forms.
#define LMV_TARGET_AVX2 __attribute__((target("avx2")))
// The wider forms: AVX-512 foundation, byte and word, and byte permutes. No FMA here either
// (the build keeps products and sums apart: -ffp-contract=off).
#define LMV_CORE_HAVE_AVX512_KERNELS 1
#define LMV_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#else
#define LMV_CORE_HAVE_AVX2_KERNELS 0
#define LMV_CORE_HAVE_AVX512_KERNELS 0
#endif
