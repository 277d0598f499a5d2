/*
 * mirvoldane_bootstrap: how stable is each cluster of a hierarchy of
 * variables? Bootstrap support for every internal node, and the multiscale
 * bootstrap's approximately unbiased p-value.
 *
 * A companion of libmirvoldane: it calls only the library's exported
 * statistics (varcov_) and agglomeration (agrega5_) routines, so a
 * replicate's hierarchy is built exactly as the whole analysis builds its
 * own. docs/bootstrap.md defines every number once for the command-line
 * tool and the Python and R packages.
 *
 * Conventions
 * -----------
 * - Tables are column-major (n x p), node numbering as in mirvoldane.h:
 *   leaves 1..p, the i-th merge creates node p+i, the root is 2p-1.
 * - A replicate is named by (seed, scale, replicate number b = 0, 1, ...):
 *   its rows come from a counter-based generator keyed by those three
 *   values alone (mvb_draw_rows), so any replicate can be recomputed by
 *   itself, and support counts do not depend on how replicates are split
 *   across threads, processes or machines. Counts are integers, so blocks
 *   combine by addition, exactly, in any order.
 * - Every function returns a status: 0 (MVB_OK) or one of the codes below;
 *   nothing is written on a refusal. Functions never print, never end the
 *   process on a bad argument, and keep no state between calls.
 * - threads: the replicates of a call run on this many threads (0: the
 *   library's rule, MIRVOLDANE_NUM_THREADS when it holds a positive integer,
 *   else the CPUs this process may run on). Results have the same bits for
 *   every thread count.
 */
#ifndef MIRVOLDANE_BOOTSTRAP_H
#define MIRVOLDANE_BOOTSTRAP_H

#include <stdint.h>

#if defined(_WIN32)
#define MVB_API
#else
#define MVB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define MVB_NOEXCEPT noexcept
extern "C" {
#else
#define MVB_NOEXCEPT
#endif

/* Status codes. */
enum {
  MVB_OK = 0,
  MVB_BAD_REPLICATES = 1, /* not a whole number from 1 to MVB_MAX_REPLICATES */
  MVB_BAD_SCALE_COUNT = 2, /* no scale, or more than MVB_MAX_SCALES */
  MVB_BAD_SCALE = 3,      /* a scale that is not a finite positive number */
  MVB_SCALE_ROWS = 4,     /* a scale drawing fewer than 2 rows, or more than 2^31 - 1 */
  MVB_BAD_SEED = 5,       /* not a whole number from 0 to MVB_MAX_SEED */
  MVB_BAD_TABLE = 6,      /* n < 2, p < 2, or p beyond what the library takes */
  MVB_BAD_TREE = 7,       /* a child outside 1..node-1 or used twice */
  MVB_BAD_RANGE = 8,      /* first < 0, count < 0, or first + count beyond the limit */
  MVB_NO_MEMORY = 9       /* scratch could not be allocated */
};

#define MVB_MAX_REPLICATES 10000000
#define MVB_MAX_SCALES 100
#define MVB_MAX_SEED 9007199254740991.0 /* 2^53 - 1: exact in every host's numbers */
#define MVB_DEFAULT_SCALE_COUNT 10
#define MVB_FIT_COLUMNS 11

/* mvb_default_scales: the default scales r = 0.5, 0.6, ..., 1.4.
 *  [out] scales  MVB_DEFAULT_SCALE_COUNT values.
 * Returns MVB_DEFAULT_SCALE_COUNT. */
MVB_API int32_t mvb_default_scales(double* scales) MVB_NOEXCEPT;

/* mvb_rows_at_scale: n' = floor(r * n + 0.5), the rows a replicate at scale
 * r draws from a table of n rows (r * n one rounded product). */
MVB_API int64_t mvb_rows_at_scale(double r, int64_t n) MVB_NOEXCEPT;

/* mvb_check: the settings of a bootstrap, checked as every host checks them.
 *  [in]  n           rows of the analysed table.
 *  [in]  replicates  replicates per scale, as the user gave it.
 *  [in]  nscales     number of scales.
 *  [in]  scales      nscales scales r (n' = r n rows, rounded).
 *  [in]  seed        the generator's seed, as the user gave it.
 *  [out] message     when not NULL and size > 0: the refusal in the user's
 *                    words, NUL-terminated and cut to size - 1 bytes (empty
 *                    when the settings are sound).
 *  [in]  size        bytes at message.
 * Returns MVB_OK or the code of the first fault, in the order replicates,
 * scales, seed. */
MVB_API int32_t mvb_check(int64_t n, double replicates, int64_t nscales, const double* scales,
                          double seed, char* message, int64_t size) MVB_NOEXCEPT;

/* mvb_draw_rows: the rows of one replicate, as its table holds them.
 *  [in]  seed       generator seed, 0 .. 2^64 - 1.
 *  [in]  scale      the replicate's scale r (its IEEE bits key the draws).
 *  [in]  replicate  replicate number b, 0 .. 2^32 - 1.
 *  [in]  n          rows of the table, n >= 1.
 *  [in]  count      rows to draw, 0 .. 2^33.
 *  [out] rows       count 0-based row numbers, each in 0 .. n-1, in
 *                   increasing order: row i of the replicate's table is
 *                   row rows[i] of the analysed table.
 * Draw k (0-based) is the 64-bit word w = out[2m] + 2^32 out[2m+1] with
 * m = k mod 2, from Philox4x32-10 on the counter (k div 2, b, low and high
 * 32 bits of r's IEEE bits) under the key (low, high 32 bits of seed); its row
 * is floor(w n / 2^64). The draws are then sorted. Returns MVB_BAD_TABLE for
 * n < 1, MVB_BAD_RANGE for a count or replicate number out of range,
 * MVB_NO_MEMORY when n counters cannot be had. */
MVB_API int32_t mvb_draw_rows(uint64_t seed, double scale, int64_t replicate, int64_t n,
                              int64_t count, int64_t* rows) MVB_NOEXCEPT;

/* mvb_support: support counts of a block of replicates.
 *  [in]  n, p      rows and columns of the analysed table, n >= 2, p >= 2.
 *  [in]  x         n x p analysed table (the table the analysis was given).
 *  [in]  children  (p-1) x 2, leading dimension p-1: the first and second
 *                  child of every internal node p+1..2p-1 of the tree whose
 *                  nodes are counted (Merge table columns 1 and 2).
 *  [in]  nscales   scales, 1 .. MVB_MAX_SCALES.
 *  [in]  scales    nscales scales r.
 *  [in]  seed      generator seed.
 *  [in]  first     number of the block's first replicate (at every scale).
 *  [in]  count     replicates of the block at every scale: first .. first+count-1.
 *  [in]  threads   threads (0: the library's rule).
 *  [out] support   (p-1) x nscales, leading dimension p-1: support(i, s) is
 *                  the number of the block's replicates at scale s whose
 *                  hierarchy has a node over exactly the variables under node
 *                  p+i.
 *  [out] valid     nscales: the block's replicates at each scale whose table
 *                  could be analysed (a replicate that draws a column of one
 *                  value has no hierarchy and supports no node; it is left out
 *                  of the shares).
 * Settings are checked as by mvb_check (replicates standing for count, which
 * may be 0), then the tree. */
MVB_API int32_t mvb_support(int64_t n, int64_t p, const double* x, const int32_t* children,
                            int64_t nscales, const double* scales, uint64_t seed, int64_t first,
                            int64_t count, int32_t threads, int64_t* support,
                            int64_t* valid) MVB_NOEXCEPT;

/* mvb_fit: bootstrap probabilities and the multiscale fit of every node.
 *  [in]  nnodes   nodes (rows of support), >= 1.
 *  [in]  nscales  scales, 1 .. MVB_MAX_SCALES.
 *  [in]  scales   nscales scales r as given to mvb_support.
 *  [in]  n        rows of the analysed table (the fit's r is n'/n).
 *  [in]  support  nnodes x nscales support counts, leading dimension nnodes.
 *  [in]  valid    nscales replicate counts (the shares' denominators).
 *  [out] table    nnodes x MVB_FIT_COLUMNS, leading dimension nnodes; per
 *                 node: 1 BP (share at the scale that draws n rows; NaN when
 *                 none does), 2 its standard error sqrt(BP (1 - BP) / B),
 *                 3 AU = 1 - Phi(v - c), 4 its standard error, 5 the fitted
 *                 BP = 1 - Phi(v + c), 6 its standard error, 7 v, 8 c, 9 the
 *                 weighted residual sum of squares, 10 its degrees of freedom
 *                 (fitted scales - 2), 11 the chi-square p-value of the fit
 *                 (NaN with no degree of freedom).
 *  [out] flags    nnodes: 0 a sound fit; bit 1 (value 1) a poor fit (p-value
 *                 below 0.01); bit 2 (value 2) fewer than two scales with a
 *                 share strictly between 0 and 1, so no fit: AU and the
 *                 fitted BP are then 1 when every share is 1, 0 when every
 *                 share is 0, NaN otherwise, and v, c and the errors NaN.
 * See docs/bootstrap.md for the fit. */
MVB_API int32_t mvb_fit(int64_t nnodes, int64_t nscales, const double* scales, int64_t n,
                        const int64_t* support, const int64_t* valid, double* table,
                        int32_t* flags) MVB_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* MIRVOLDANE_BOOTSTRAP_H */
