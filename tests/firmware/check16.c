/* SPDX-License-Identifier: MIT */
#define QUENLO_VERIFY_TABLE 16
#include "quenlo/verify.h"

int image_sealed_table16(const void *image, size_t len) { return quenlo_verify_sealed(image, len); }
