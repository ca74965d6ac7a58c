/* SPDX-License-Identifier: MIT */
/* Must not compile: a table size the header does not have. */
#define QUENLO_VERIFY_TABLE 8
#include "quenlo/verify.h"

int main(void) { return quenlo_verify_sealed("", 0); }
