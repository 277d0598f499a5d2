/*
 * .Call glue between R and the mirvoldane shared library.
 *
 * The analysis itself runs in the library; this file only checks shapes,
 * allocates R vectors of the library's sizes and passes their storage to
 * mirvoldane_, so every number the package returns has the library's bits.
 * It does no floating-point arithmetic of its own apart from the same
 * finiteness tests of the statistics that the command-line tool makes, and
 * the tool's measure of the columns that sit far from zero (mv_shifts).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <stdint.h>
#include <string.h>

#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <mirvoldane.h>

/* A zero-filled R vector of len elements with a dim attribute when cols > 0. */
static SEXP new_array(SEXPTYPE type, R_xlen_t rows, R_xlen_t cols) {
  const R_xlen_t len = cols > 0 ? rows * cols : rows;
  SEXP v = PROTECT(allocVector(type, len));
  if (type == REALSXP) {
    if (len > 0) memset(REAL(v), 0, (size_t)len * sizeof(double));
  } else {
    if (len > 0) memset(INTEGER(v), 0, (size_t)len * sizeof(int));
  }
  if (cols > 0) {
    SEXP dim = PROTECT(allocVector(INTSXP, 2));
    INTEGER(dim)[0] = (int)rows;
    INTEGER(dim)[1] = (int)cols;
    setAttrib(v, R_DimSymbol, dim);
    UNPROTECT(1);
  }
  UNPROTECT(1);
  return v;
}

/* A refusal: the reason by name, with the numbers its message needs as the
 * attribute "numbers" (the 1-based columns concerned, 0 for none, or the
 * library's code), from which the R side writes the message. */
static SEXP refusal(const char* reason, int a, int b) {
  SEXP r = PROTECT(mkString(reason));
  SEXP numbers = PROTECT(allocVector(INTSXP, 2));
  INTEGER(numbers)[0] = a;
  INTEGER(numbers)[1] = b;
  setAttrib(r, install("numbers"), numbers);
  UNPROTECT(2);
  return r;
}

/* Every output of mirvoldane_, in the order of its arguments, as
 * X(name, type, rows, cols): the name in the R list, the R type, and the
 * shape in n, p, q = p - 1, r = 2p - 1 and s = 2p - 2 (cols 0 for a plain
 * vector). nodeorder has p entries for the library (the last keeps its
 * zero); R sees p - 1. This one table allocates the outputs, names them and
 * passes them to the library, so that no index has to agree with another
 * list. */
#define MV_OUTPUTS(X)         \
  X(z, REALSXP, n, p)         \
  X(mean, REALSXP, p, 0)      \
  X(var, REALSXP, p, 0)       \
  X(cov, REALSXP, p, p)       \
  X(cor, REALSXP, p, p)       \
  X(tree, INTSXP, q, 3)       \
  X(nodes, REALSXP, q, 9)     \
  X(coef, REALSXP, q, 2)      \
  X(weight, REALSXP, r, 2)    \
  X(tot, REALSXP, 3, 0)       \
  X(leaforder, INTSXP, p, 0)  \
  X(nodeorder, INTSXP, p, 0)  \
  X(leaflist, INTSXP, r, p)   \
  X(part, INTSXP, p, p)       \
  X(partord, INTSXP, p, p)    \
  X(clusord, INTSXP, p, p)    \
  X(member, INTSXP, p, r)     \
  X(comp, REALSXP, n, s)      \
  X(vcov, REALSXP, p, s)      \
  X(vload, REALSXP, p, s)     \
  X(ccov, REALSXP, s, s)      \
  X(ccor, REALSXP, s, s)

/* What the table expands to: an index for every output, its name, its
 * allocation, and its storage as the library's argument (REAL or INTEGER,
 * so the compiler checks each against mirvoldane_'s pointer types). */
#define MV_OUTPUT_INDEX(name, type, rows, cols) kOutput_##name,
#define MV_OUTPUT_NAME(name, type, rows, cols) #name,
#define MV_OUTPUT_ALLOCATE(name, type, rows, cols) \
  SET_VECTOR_ELT(out, kOutput_##name, new_array(type, rows, cols));
#define MV_STORAGE_REALSXP REAL
#define MV_STORAGE_INTSXP INTEGER
#define MV_OUTPUT_ARGUMENT(name, type, rows, cols) \
  , MV_STORAGE_##type(VECTOR_ELT(out, kOutput_##name))

enum { MV_OUTPUTS(MV_OUTPUT_INDEX) kOutputs };

/* The refusal that the library's statistics call for, or R_NilValue. The
 * library flags only an exact zero variance, and a column whose squares or
 * variance products overflow or underflow flows on as infinities,
 * not-a-numbers or silent zeros; such a table is refused by the column's
 * name, from the same statistics and in the same order as the command-line
 * tool refuses it. */
static SEXP statistics_refusal(int32_t p, const double* mean, const double* var, const double* cor,
                               int32_t ierr) {
  for (int32_t j = 0; j < p; ++j) {
    const double v = var[j], m = mean[j];
    if (ierr == 1 && v == 0.0) return refusal("zero_variance", j + 1, 0);
    if (!isfinite(m) || !isfinite(v) || !isfinite(v * v)) return refusal("too_large", j + 1, 0);
    if (!(v > 0.0) || !(v * v >= DBL_MIN)) return refusal("too_small", j + 1, 0);
  }
  if (ierr != 0) return refusal("zero_variance", 0, 0);
  for (int32_t b = 0; b < p; ++b) {
    for (int32_t a = 0; a < p; ++a) {
      if (!isfinite(cor[a + (R_xlen_t)b * p])) return refusal("correlation", a + 1, b + 1);
    }
  }
  return R_NilValue;
}

/* The whole analysis of an n x p double matrix x, in one call of
 * mirvoldane_. Returns a named list of its outputs, or a refusal when the
 * library or the statistics it returns show that the table cannot be
 * analysed. */
static SEXP mv_analyse(SEXP x, SEXP eps_, SEXP maxiter_) {
  if (!isReal(x) || !isMatrix(x)) error("x must be a double matrix");
  if (!isReal(eps_) || XLENGTH(eps_) != 1) error("eps must be one number");
  if (!isInteger(maxiter_) || XLENGTH(maxiter_) != 1) error("maxiter must be one integer");
  const int rows = Rf_nrows(x), cols = Rf_ncols(x);
  if (rows < 1 || cols < 2 || cols > INT32_MAX / 2) error("x must have at least 1 row and 2 columns");

  const int32_t n = rows, p = cols, r = 2 * p - 1, s = 2 * p - 2, q = p - 1;
  const double eps = REAL(eps_)[0];
  const int32_t maxiter = INTEGER(maxiter_)[0];

  static const char* names[kOutputs + 1] = {MV_OUTPUTS(MV_OUTPUT_NAME) ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  MV_OUTPUTS(MV_OUTPUT_ALLOCATE)

  int32_t ierr = 0;
  mirvoldane_(&n, &p, &r, &s, REAL(x), NULL MV_OUTPUTS(MV_OUTPUT_ARGUMENT), &eps, &maxiter, &ierr);
  /* Any other flag than a zero variance means the library took nothing of
   * what it was given: not even the statistics are written. */
  SEXP refused = ierr != 0 && ierr != 1
                     ? refusal("refused", ierr, 0)
                     : statistics_refusal(p, REAL(VECTOR_ELT(out, kOutput_mean)),
                                          REAL(VECTOR_ELT(out, kOutput_var)),
                                          REAL(VECTOR_ELT(out, kOutput_cor)), ierr);
  UNPROTECT(1);
  return refused == R_NilValue ? out : refused;
}

/* Columns far from zero for their spread (docs/offsets.md): the library's
 * statistics sum raw squares before they subtract the means, so such a column
 * is analysed minus its median. These are the command-line tool's steps, to
 * the bit: per column the mean squared over the variance by two passes down
 * the rows (order: rows 1..n ascending, one accumulator per sum); a column is
 * shifted when it exceeds 1 and (n + 1)(1 + it) exceeds 150000, where the
 * library's correlations could be off by more than 1e-10; the shift is the
 * column's lower median, element (n - 1) / 2 of the sorted column. Returns
 * the shift of every column, 0 for none. */
static SEXP mv_shifts(SEXP x) {
  if (!isReal(x) || !isMatrix(x)) error("x must be a double matrix");
  const R_xlen_t n = Rf_nrows(x), p = Rf_ncols(x);
  SEXP out = PROTECT(new_array(REALSXP, p, 0));
  if (n < 1) {
    UNPROTECT(1);
    return out;
  }
  const double count = (double)n;
  double* sorted = NULL;
  for (R_xlen_t j = 0; j < p; ++j) {
    const double* column = REAL(x) + j * n;
    double sum = 0.0;
    for (R_xlen_t i = 0; i < n; ++i) sum += column[i];
    const double mean = sum / count;
    double squares = 0.0;
    for (R_xlen_t i = 0; i < n; ++i) {
      const double d = column[i] - mean;
      const double dd = d * d;
      squares += dd;
    }
    const double kappa = (mean * mean) / (squares / count);
    if (!(kappa > 1.0 && (count + 1.0) * (1.0 + kappa) > 150000.0)) continue;
    if (sorted == NULL) sorted = (double*)R_alloc((size_t)n, sizeof(double));
    memcpy(sorted, column, (size_t)n * sizeof(double));
    rPsort(sorted, (int)n, (int)((n - 1) / 2));
    REAL(out)[j] = sorted[(n - 1) / 2];
  }
  UNPROTECT(1);
  return out;
}

/* The file name of the shared library that holds the mirvoldane_ this
 * package calls, so that the tests can link a C program to the very same
 * file. */
static SEXP mv_library_path(void) {
  Dl_info info;
  memset(&info, 0, sizeof info);
  if (dladdr((void*)&mirvoldane_, &info) == 0 || info.dli_fname == NULL) return mkString("");
  return mkString(info.dli_fname);
}

/* What the memory check (docs/memory.md) needs from the system and R cannot
 * ask: the soft address-space limit in bytes (Inf when unlimited) and the
 * number of threads the library will run, read as the library reads it. */
static SEXP mv_limits(void) {
  SEXP out = PROTECT(allocVector(REALSXP, 2));
  struct rlimit lim;
  REAL(out)[0] = getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                     ? (double)lim.rlim_cur
                     : R_PosInf;
  long threads = 0;
  const char* text = getenv("MIRVOLDANE_NUM_THREADS");
  if (text != NULL && *text != '\0') {
    char* end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno == 0 && end != text && *end == '\0' && value >= 1) threads = value;
  }
  if (threads < 1) {
    cpu_set_t set;
    CPU_ZERO(&set);
    threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (threads < 1) threads = 1;
  }
  REAL(out)[1] = (double)(threads > 256 ? 256 : threads);
  UNPROTECT(1);
  return out;
}

/* The library's NIPALS on an m x m double matrix a: list(lambda, u). The
 * second eigenvalues of the clusters call it, as the tool and the Python
 * package do, so that all three get the same bits. */
static SEXP mv_nipals(SEXP a, SEXP eps_, SEXP maxiter_) {
  if (!isReal(a) || !isMatrix(a) || Rf_nrows(a) != Rf_ncols(a) || Rf_nrows(a) < 1)
    error("a must be a square double matrix");
  if (!isReal(eps_) || XLENGTH(eps_) != 1) error("eps must be one number");
  if (!isInteger(maxiter_) || XLENGTH(maxiter_) != 1) error("maxiter must be one integer");
  const int32_t m = Rf_nrows(a), maxiter = INTEGER(maxiter_)[0];
  const double eps = REAL(eps_)[0];
  SEXP u = PROTECT(new_array(REALSXP, m, 0));
  SEXP v = PROTECT(new_array(REALSXP, m, 0));
  double lambda = 0.0;
  nipals_(REAL(a), REAL(u), REAL(v), &m, &m, &lambda, &eps, &maxiter);
  SEXP out = PROTECT(allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, ScalarReal(lambda));
  SET_VECTOR_ELT(out, 1, u);
  UNPROTECT(3);
  return out;
}

static const R_CallMethodDef call_methods[] = {
    {"mv_analyse", (DL_FUNC)&mv_analyse, 3},
    {"mv_limits", (DL_FUNC)&mv_limits, 0},
    {"mv_nipals", (DL_FUNC)&mv_nipals, 3},
    {"mv_library_path", (DL_FUNC)&mv_library_path, 0},
    {"mv_shifts", (DL_FUNC)&mv_shifts, 1},
    {NULL, NULL, 0}};

/* In bootstrap.c: registers these routines with the bootstrap's. */
void mv_register_routines(DllInfo* dll, const R_CallMethodDef* calls);

void R_init_mirvoldane(DllInfo* dll) {
  mv_register_routines(dll, call_methods);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
