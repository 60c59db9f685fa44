/* A straightforward stdio decoder used as the benchmarks' baseline: one
 * fread per record, one fprintf per field, one localtime_r per time. */
#ifndef OVFTOOLS_NAIVE_DECODER_H
#define OVFTOOLS_NAIVE_DECODER_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Both return the number of records written, -1 for a file they refuse. */
long naive_json(FILE *in, FILE *out);
long naive_csv(FILE *in, FILE *out);

#ifdef __cplusplus
}
#endif

#endif
