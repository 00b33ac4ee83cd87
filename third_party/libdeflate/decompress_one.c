/*
 * The decoder built once: libdeflate's deflate_decompress.c as it is, with
 * its BMI2 copy of the decoder and the CPU check that picks it left out (the
 * x86 header is read first and told that the compiler cannot target BMI2).
 * The one decoder is the portable one, which every x86-64 runs.
 */
#include "lib/x86/cpu_features.h"
#undef HAVE_BMI2_TARGET
#define HAVE_BMI2_TARGET 0
#include "lib/deflate_decompress.c"
