/* SPDX-License-Identifier: MIT */
#define QUENLO_VERIFY_TABLE 256
#include "quenlo/verify.h"

int image_sealed_table256(const void *image, size_t len) { return quenlo_verify_sealed(image, len); }
