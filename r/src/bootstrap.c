/*
 * .Call glue between R and the bootstrap companion library
 * (libmirvoldane_bootstrap, docs/bootstrap.md).
 *
 * As in glue.c, the numbers come from the library alone: this file checks
 * shapes, converts counts between the library's 64-bit integers and R's
 * doubles (whole numbers below 2^53, so exactly), adds the counts of blocks
 * in 64-bit integers, and passes storage through. It does no floating-point
 * arithmetic of its own.
 *
 * It also registers the package's routines (mv_register_routines, called
 * from R_init_mirvoldane): R takes one table of .Call entries per package,
 * so glue.c's table and this file's are joined here.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <mirvoldane_bootstrap.h>

/* The library's default scales as a double vector. */
static SEXP mv_boot_default_scales(void) {
  double scales[MVB_DEFAULT_SCALE_COUNT];
  const int32_t count = mvb_default_scales(scales);
  SEXP out = PROTECT(allocVector(REALSXP, count));
  memcpy(REAL(out), scales, (size_t)count * sizeof(double));
  UNPROTECT(1);
  return out;
}

/* One whole number below 2^53 from an R number, or an error naming what. */
static int64_t whole(SEXP v, const char* what) {
  if (!isReal(v) || XLENGTH(v) != 1) error("%s must be one double", what);
  const double d = REAL(v)[0];
  if (!(d >= -9007199254740992.0 && d <= 9007199254740992.0) || d != (double)(int64_t)d)
    error("%s must be a whole number", what);
  return (int64_t)d;
}

/* The user's settings, checked by the library: "" when they are sound,
 * otherwise the refusal in the words every host prints. replicates and seed
 * go through as the user gave them, so that the library judges them. */
static SEXP mv_boot_check(SEXP n_, SEXP replicates_, SEXP scales_, SEXP seed_) {
  if (!isReal(replicates_) || XLENGTH(replicates_) != 1) error("replicates must be one double");
  if (!isReal(seed_) || XLENGTH(seed_) != 1) error("seed must be one double");
  if (!isReal(scales_)) error("scales must be doubles");
  char message[512];
  message[0] = '\0';
  mvb_check(whole(n_, "n"), REAL(replicates_)[0], XLENGTH(scales_), REAL(scales_),
            REAL(seed_)[0], message, (int64_t)sizeof message);
  return mkString(message);
}

/* The counts of one block of replicates, first .. first+count-1 at every
 * scale: list(support = (p-1) x nscales, valid = nscales), as doubles. */
static SEXP mv_boot_support(SEXP x, SEXP children, SEXP scales_, SEXP seed_, SEXP first_,
                            SEXP count_, SEXP threads_) {
  if (!isReal(x) || !isMatrix(x)) error("x must be a double matrix");
  const int64_t n = Rf_nrows(x), p = Rf_ncols(x);
  if (!isInteger(children) || !isMatrix(children) || Rf_nrows(children) != p - 1 ||
      Rf_ncols(children) != 2)
    error("children must be an integer matrix of p - 1 rows and 2 columns");
  if (!isReal(scales_) || XLENGTH(scales_) < 1) error("scales must be doubles");
  if (!isInteger(threads_) || XLENGTH(threads_) != 1) error("threads must be one integer");
  const int64_t nscales = XLENGTH(scales_), seed = whole(seed_, "seed");
  const int64_t first = whole(first_, "first"), count = whole(count_, "count");
  if (seed < 0) error("seed must not be negative");

  SEXP support = PROTECT(allocMatrix(REALSXP, (int)(p - 1), (int)nscales));
  SEXP valid = PROTECT(allocVector(REALSXP, nscales));
  int64_t* counts = (int64_t*)R_alloc((size_t)((p - 1) * nscales + nscales), sizeof(int64_t));
  int64_t* valid_counts = counts + (p - 1) * nscales;
  const int32_t status =
      mvb_support(n, p, REAL(x), INTEGER(children), nscales, REAL(scales_), (uint64_t)seed,
                  first, count, INTEGER(threads_)[0], counts, valid_counts);
  if (status != MVB_OK) error("the bootstrap library refused the block (code %d)", (int)status);
  for (int64_t i = 0; i < (p - 1) * nscales; ++i) REAL(support)[i] = (double)counts[i];
  for (int64_t s = 0; s < nscales; ++s) REAL(valid)[s] = (double)valid_counts[s];

  SEXP out = PROTECT(allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, support);
  SET_VECTOR_ELT(out, 1, valid);
  SEXP names = PROTECT(allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, mkChar("support"));
  SET_STRING_ELT(names, 1, mkChar("valid"));
  setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(4);
  return out;
}

/* Adds the doubles of v (whole numbers from a block) into the 64-bit sums. */
static void add_counts(int64_t* sums, SEXP v, R_xlen_t len) {
  if (!isReal(v) || XLENGTH(v) != len) error("a block's counts have the wrong shape");
  for (R_xlen_t i = 0; i < len; ++i) {
    const double d = REAL(v)[i];
    if (!(d >= 0.0 && d <= 9007199254740992.0) || d != (double)(int64_t)d)
      error("a block's counts must be whole numbers");
    sums[i] += (int64_t)d;
  }
}

/* The blocks' counts added in the order given (integers: exactly), then the
 * fit on the sums. blocks is a list of list(support, valid) as
 * mv_boot_support returns them. Returns list(support, valid, table, flags):
 * the summed counts as doubles, the nnodes x 11 table and the flags. */
static SEXP mv_boot_fit(SEXP blocks, SEXP scales_, SEXP n_, SEXP nnodes_) {
  if (!isNewList(blocks) || XLENGTH(blocks) < 1) error("blocks must be a non-empty list");
  if (!isReal(scales_) || XLENGTH(scales_) < 1) error("scales must be doubles");
  const int64_t nscales = XLENGTH(scales_), n = whole(n_, "n"), nnodes = whole(nnodes_, "nnodes");
  if (nnodes < 1) error("nnodes must be positive");
  const R_xlen_t cells = (R_xlen_t)(nnodes * nscales);

  int64_t* support = (int64_t*)R_alloc((size_t)(cells + nscales), sizeof(int64_t));
  int64_t* valid = support + cells;
  memset(support, 0, (size_t)(cells + nscales) * sizeof(int64_t));
  for (R_xlen_t b = 0; b < XLENGTH(blocks); ++b) {
    SEXP block = VECTOR_ELT(blocks, b);
    if (!isNewList(block) || XLENGTH(block) != 2) error("a block must be list(support, valid)");
    add_counts(support, VECTOR_ELT(block, 0), cells);
    add_counts(valid, VECTOR_ELT(block, 1), (R_xlen_t)nscales);
  }

  SEXP table = PROTECT(allocMatrix(REALSXP, (int)nnodes, MVB_FIT_COLUMNS));
  SEXP flags = PROTECT(allocVector(INTSXP, (R_xlen_t)nnodes));
  const int32_t status =
      mvb_fit(nnodes, nscales, REAL(scales_), n, support, valid, REAL(table), INTEGER(flags));
  if (status != MVB_OK) error("the bootstrap library refused the fit (code %d)", (int)status);

  SEXP sums = PROTECT(allocMatrix(REALSXP, (int)nnodes, (int)nscales));
  SEXP counted = PROTECT(allocVector(REALSXP, (R_xlen_t)nscales));
  for (R_xlen_t i = 0; i < cells; ++i) REAL(sums)[i] = (double)support[i];
  for (int64_t s = 0; s < nscales; ++s) REAL(counted)[s] = (double)valid[s];

  static const char* names[] = {"support", "valid", "table", "flags", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, sums);
  SET_VECTOR_ELT(out, 1, counted);
  SET_VECTOR_ELT(out, 2, table);
  SET_VECTOR_ELT(out, 3, flags);
  UNPROTECT(5);
  return out;
}

static const R_CallMethodDef bootstrap_methods[] = {
    {"mv_boot_default_scales", (DL_FUNC)&mv_boot_default_scales, 0},
    {"mv_boot_check", (DL_FUNC)&mv_boot_check, 4},
    {"mv_boot_support", (DL_FUNC)&mv_boot_support, 7},
    {"mv_boot_fit", (DL_FUNC)&mv_boot_fit, 4},
    {NULL, NULL, 0}};

/* Registers glue.c's routines (calls, ending with a NULL entry) and this
 * file's in one table. R copies the names, so the joined table need not
 * outlive the call. */
void mv_register_routines(DllInfo* dll, const R_CallMethodDef* calls) {
  size_t a = 0, b = 0;
  while (calls[a].name != NULL) ++a;
  while (bootstrap_methods[b].name != NULL) ++b;
  R_CallMethodDef* all = (R_CallMethodDef*)calloc(a + b + 1, sizeof(R_CallMethodDef));
  if (all == NULL) error("cannot register the package's routines: out of memory");
  memcpy(all, calls, a * sizeof(R_CallMethodDef));
  memcpy(all + a, bootstrap_methods, (b + 1) * sizeof(R_CallMethodDef));
  R_registerRoutines(dll, NULL, all, NULL, NULL);
  free(all);
}
