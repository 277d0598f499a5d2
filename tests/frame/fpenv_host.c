/* A C11 host that leaves an unusual floating-point environment behind before
 * calling the library: each directed rounding mode, flush-to-zero (with
 * denormals-are-zero on x86-64, with default-NaN on AArch64), and unmasked
 * exceptions. Every result must have the bits of a call made under the
 * default environment, and after each call the host must find its own
 * environment exactly as it left it (rounding, flush-to-zero, exception
 * masks and sticky flags, and the x87 control word on x86-64).
 *
 * The tables are chosen so that the environment would show: one of ordinary
 * values (every rounding differs under a directed mode), one scaled so that
 * every product of two entries is subnormal, and one with a single tiny
 * column, so that flush-to-zero would zero variances and covariances. */
#include <fenv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mirvoldane.h"

/* The machine's registers: the control word (rounding, flush-to-zero,
 * exception masks or trap enables) and where the sticky flags live. */
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

#define MXCSR_DAZ 0x0040u
#define MXCSR_FTZ 0x8000u
#define MXCSR_MASKS 0x1F80u
#define MXCSR_FLAGS 0x003Fu
#define CONTROL_DEFAULT 0x1F80u
#define CONTROL_FLAGS MXCSR_FLAGS /* MXCSR holds the flags too */
#define CONTROL_OPTIONAL 0u       /* every bit is always there */
#define FLUSH (MXCSR_FTZ | MXCSR_DAZ)
#define FLUSH_NAME "flush-to-zero + denormals-are-zero"
static const unsigned rounding_bits[4] = {0x0000u, 0x2000u, 0x4000u, 0x6000u};

static unsigned get_control(void) { return _mm_getcsr(); }
static void set_control(unsigned w) { _mm_setcsr(w); }
static unsigned get_status(void) { return 0; }
static void set_status(unsigned w) { (void)w; }
#elif defined(__aarch64__)
#define FPCR_FZ (1u << 24)
#define FPCR_DN (1u << 25)
#define FPCR_TRAPS 0x9F00u /* IOE, DZE, OFE, UFE, IXE, IDE */
#define FPSR_FLAGS 0x009Fu /* IOC, DZC, OFC, UFC, IXC, IDC */
#define CONTROL_DEFAULT 0u
#define CONTROL_FLAGS 0u /* FPSR holds the flags */
/* Trap enables are optional in the architecture: most cores (and qemu)
 * keep them at zero whatever is written. */
#define CONTROL_OPTIONAL FPCR_TRAPS
#define FLUSH (FPCR_FZ | FPCR_DN)
#define FLUSH_NAME "flush-to-zero + default NaN"
/* RMode, bits 23:22: nearest, toward minus and plus infinity, toward zero. */
static const unsigned rounding_bits[4] = {0u, 2u << 22, 1u << 22, 3u << 22};

static unsigned get_control(void) {
  uint64_t w;
  __asm__ volatile("mrs %0, fpcr" : "=r"(w));
  return (unsigned)w;
}
static void set_control(unsigned w) { __asm__ volatile("msr fpcr, %0" : : "r"((uint64_t)w)); }
static unsigned get_status(void) {
  uint64_t w;
  __asm__ volatile("mrs %0, fpsr" : "=r"(w));
  return (unsigned)w;
}
static void set_status(unsigned w) { __asm__ volatile("msr fpsr, %0" : : "r"((uint64_t)w)); }
#else
#error "a host for x86-64 or AArch64"
#endif

/* ---- recording every output of a run ----------------------------------- */

typedef struct {
  unsigned char* bytes;
  size_t used, cap;
} Record;

static void put(Record* rec, const void* data, size_t size) {
  if (rec->used + size > rec->cap) {
    size_t cap = rec->cap ? rec->cap : 1 << 16;
    while (cap < rec->used + size) cap *= 2;
    rec->bytes = realloc(rec->bytes, cap);
    if (!rec->bytes) abort();
    rec->cap = cap;
  }
  memcpy(rec->bytes + rec->used, data, size);
  rec->used += size;
}

/* ---- the tables --------------------------------------------------------- */

enum { N = 50, P = 6, R = 2 * P - 1, S = 2 * P - 2 };

static uint64_t lcg_state;
static double next_unit(void) { /* in [0, 1), 53 random bits */
  lcg_state = lcg_state * 6364136223846793005u + 1442695040888963407u;
  return (double)(lcg_state >> 11) * (1.0 / 9007199254740992.0);
}

/* Columns built from two latent factors plus noise, so that the hierarchy
 * has something to find; column j is scaled by scale[j]. */
static void make_table(double* x, const double* scale, uint64_t seed) {
  int i, j;
  double f1[N], f2[N];
  lcg_state = seed;
  for (i = 0; i < N; ++i) {
    f1[i] = next_unit() - 0.5;
    f2[i] = next_unit() - 0.5;
  }
  for (j = 0; j < P; ++j)
    for (i = 0; i < N; ++i)
      x[i + j * N] = ((j % 2 ? f1[i] : f2[i]) * (0.5 + 0.1 * j) + 0.7 * (next_unit() - 0.5) + j) *
                     scale[j];
}

/* ---- the calls ---------------------------------------------------------- */

typedef struct {
  double z[N * P], mean[P], var[P], cov[P * P], cor[P * P];
  int32_t merge[(P - 1) * 3];
  double nodes[(P - 1) * 9], coef[(P - 1) * 2], weight[R * 2], tot[3];
  int32_t leaforder[P], nodeorder[P], leaflist[R * P], part[P * P], partord[P * P],
      clusord[P * P], member[P * R];
  double comp[N * S], vcov[P * S], vload[P * S], ccov[S * S], ccor[S * S];
  int32_t ierr;
} Analysis;

static void whole_analysis(const double* x, Analysis* a) {
  const int32_t n = N, p = P, r = R, s = S, maxiter = 1000;
  const double eps = 1e-12;
  memset(a, 0, sizeof *a);
  mirvoldane_(&n, &p, &r, &s, x, NULL, a->z, a->mean, a->var, a->cov, a->cor, a->merge, a->nodes,
              a->coef, a->weight, a->tot, a->leaforder, a->nodeorder, a->leaflist, a->part,
              a->partord, a->clusord, a->member, a->comp, a->vcov, a->vload, a->ccov, a->ccor,
              &eps, &maxiter, &a->ierr);
}

/* The inputs of the single-routine calls, computed once under the default
 * environment. */
typedef struct {
  double x[3][N * P];
  Analysis ref; /* whole analysis of table 0 */
  double tiny_pair[3], ordinary_pair[3];
} Inputs;

/* The host's view of its environment: the control word, the status word
 * (AArch64), the rounding mode and flags the C library reports, and the x87
 * control and status words (x86-64). */
typedef struct {
  unsigned control, status;
  int round, flags;
  unsigned short x87_control, x87_status;
} HostEnv;

static HostEnv host_env(void) {
  HostEnv e;
  e.control = get_control();
  e.status = get_status();
  e.round = fegetround();
  e.flags = fetestexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fnstcw %0" : "=m"(e.x87_control));
  __asm__ volatile("fnstsw %0" : "=m"(e.x87_status));
#else
  e.x87_control = e.x87_status = 0;
#endif
  return e;
}

static int env_changes = 0;

static void check_env(const HostEnv* before, const char* where, const char* env_name) {
  const HostEnv after = host_env();
  if (after.control != before->control || after.status != before->status ||
      after.round != before->round || after.flags != before->flags ||
      after.x87_control != before->x87_control || after.x87_status != before->x87_status) {
    fprintf(stderr,
            "%s under %s: host environment changed (control %#x -> %#x, status %#x -> %#x, "
            "x87 control %#x -> %#x, x87 status %#x -> %#x)\n",
            where, env_name, before->control, after.control, before->status, after.status,
            before->x87_control, after.x87_control, before->x87_status, after.x87_status);
    ++env_changes;
  }
}

/* The environments under test: a rounding mode, bits set in and cleared
 * from the control word, and bits set in the status word. Each is set right
 * before a library call and the default one right after: nothing but the
 * call itself runs under unmasked exceptions. */
typedef struct {
  const char* name;
  int round;
  unsigned set, clear, status;
} Env;

static const Env envs[] = {
    {"upward rounding", FE_UPWARD, 0, 0, 0},
    {"downward rounding", FE_DOWNWARD, 0, 0, 0},
    {"toward-zero rounding", FE_TOWARDZERO, 0, 0, 0},
    {FLUSH_NAME, FE_TONEAREST, FLUSH, 0, 0},
    {FLUSH_NAME " + toward-zero rounding", FE_TOWARDZERO, FLUSH, 0, 0},
#if defined(__x86_64__) || defined(__i386__)
    {"every exception unmasked", FE_TONEAREST, 0, MXCSR_MASKS, 0},
    {"every sticky flag raised", FE_TONEAREST, MXCSR_FLAGS, 0, 0},
#else
    {"every exception trapped", FE_TONEAREST, FPCR_TRAPS, 0, 0},
    {"every sticky flag raised", FE_TONEAREST, 0, 0, FPSR_FLAGS},
#endif
};
enum { NENVS = sizeof envs / sizeof envs[0] };

static int env_not_set = 0;

/* Whether this CPU holds the optional control bits env sets. */
static int env_held(const Env* env) {
  const unsigned saved = get_control(), want = env->set & CONTROL_OPTIONAL;
  int held;
  set_control(saved | want);
  held = (get_control() & want) == want;
  set_control(saved);
  return held;
}

static void enter(const Env* env) {
  unsigned want;
  if (!env) return;
  if (fesetround(env->round) != 0) ++env_not_set;
  set_control((get_control() | env->set) & ~env->clear);
  set_status(get_status() | env->status);
  /* The test is only worth something if the host really runs under env. */
  want = (CONTROL_DEFAULT | env->set |
          rounding_bits[env->round == FE_DOWNWARD     ? 1
                        : env->round == FE_UPWARD     ? 2
                        : env->round == FE_TOWARDZERO ? 3
                                                      : 0]) &
         ~env->clear;
  if ((get_control() & ~CONTROL_FLAGS) != (want & ~CONTROL_FLAGS)) ++env_not_set;
  if ((get_status() & env->status) != env->status) ++env_not_set;
}

static void leave(void) {
  set_control(CONTROL_DEFAULT);
  fesetround(FE_TONEAREST);
  feclearexcept(FE_ALL_EXCEPT);
}

#define CALL(env, where, call)                     \
  do {                                             \
    HostEnv before_;                               \
    enter(env);                                    \
    before_ = host_env();                          \
    call;                                          \
    check_env(&before_, where, env ? env->name : "the default environment"); \
    leave();                                       \
  } while (0)

static void run_all(const Env* env, const Inputs* in, Record* rec) {
  static Analysis a;
  int t;
  const int32_t n = N, p = P, r = R, s = S, maxiter = 1000, i2 = 2, j5 = 5, len = N;
  const double eps = 1e-12, c1 = 0.6, c2 = 0.8;

  for (t = 0; t < 3; ++t) {
    CALL(env, "mirvoldane_", whole_analysis(in->x[t], &a));
    put(rec, &a, sizeof a);
  }
  { /* statistics of the table whose every product is subnormal */
    double mean[P], var[P], cov[P * P], cor[P * P], z[N * P];
    int32_t ierr = -1;
    CALL(env, "varcov_", varcov_(&n, &p, in->x[1], mean, var, cov, cor, z, &ierr));
    put(rec, mean, sizeof mean), put(rec, var, sizeof var), put(rec, cov, sizeof cov);
    put(rec, cor, sizeof cor), put(rec, z, sizeof z), put(rec, &ierr, sizeof ierr);
    /* the working-matrix update on that subnormal covariance matrix */
    CALL(env, "recalculcov1_", recalculcov1_(cov, &p, &i2, &j5, &c1, &c2));
    put(rec, cov, sizeof cov);
  }
  { /* the agglomeration and the representatives of the ordinary table */
    int32_t merge[(P - 1) * 3];
    double nodes[(P - 1) * 7], coef[(P - 1) * 2], weight[R * 2], tot[3];
    double latent[N * R], cross[R * R], comp[N * S], vcov[P * S], vload[P * S], ccov[S * S],
        ccor[S * S], qual[P - 1];
    CALL(env, "agrega5_", agrega5_(in->ref.cor, &p, &r, merge, nodes, coef, weight, tot));
    put(rec, merge, sizeof merge), put(rec, nodes, sizeof nodes), put(rec, coef, sizeof coef);
    put(rec, weight, sizeof weight), put(rec, tot, sizeof tot);
    memcpy(latent, in->ref.z, sizeof in->ref.z);
    CALL(env, "varrep_",
         varrep_(&n, &p, &r, &s, in->ref.merge, in->ref.nodes, in->ref.weight, latent, cross,
                 comp, vcov, vload, ccov, ccor));
    put(rec, latent, sizeof latent), put(rec, cross, sizeof cross), put(rec, comp, sizeof comp);
    put(rec, vcov, sizeof vcov), put(rec, vload, sizeof vload), put(rec, ccov, sizeof ccov);
    put(rec, ccor, sizeof ccor);
    CALL(env, "qualvar_", qualvar_(&p, &r, in->ref.cor, in->ref.member, &eps, &maxiter, qual));
    put(rec, qual, sizeof qual);
  }
  { /* NIPALS and the stop test on the subnormal-product table */
    double u[P], v[N], lambda;
    int32_t conv = -1;
    CALL(env, "nipals_", nipals_(in->x[1], u, v, &n, &p, &lambda, &eps, &maxiter));
    put(rec, u, sizeof u), put(rec, v, sizeof v), put(rec, &lambda, sizeof lambda);
    CALL(env, "arret_", arret_(in->x[1], in->x[1] + N, &eps, &conv, &len));
    put(rec, &conv, sizeof conv);
  }
  { /* 2 x 2 eigen-decompositions, one of subnormal entries */
    const double* pairs[2];
    int k;
    pairs[0] = in->tiny_pair, pairs[1] = in->ordinary_pair;
    for (k = 0; k < 2; ++k) {
      double out[4];
      CALL(env, "distance_",
           distance_(&pairs[k][0], &pairs[k][1], &pairs[k][2], &out[0], &out[1], &out[2], &out[3]));
      put(rec, out, sizeof out);
    }
  }
}

int main(void) {
  static Inputs in;
  static const double ordinary[P] = {1, 1, 1, 1, 1, 1};
  double tiny[P], mixed[P];
  Record ref = {0}, got = {0};
  int e, j, failures = 0;

  for (j = 0; j < P; ++j) {
    tiny[j] = 0x1p-520; /* entries near 2^-520: every product below 2^-1022 */
    mixed[j] = j == 3 ? 0x1p-515 : 1.0;
  }
  make_table(in.x[0], ordinary, 1);
  make_table(in.x[1], tiny, 2);
  make_table(in.x[2], mixed, 3);
  whole_analysis(in.x[0], &in.ref);
  in.tiny_pair[0] = 0x1.8p-1030, in.tiny_pair[1] = 0x1.1p-1031, in.tiny_pair[2] = 0x1.3p-1032;
  in.ordinary_pair[0] = 1.0, in.ordinary_pair[1] = 0.7, in.ordinary_pair[2] = 1.0 / 3.0;
  if (in.ref.ierr != 0) {
    fprintf(stderr, "the ordinary table must analyse (ierr %d)\n", (int)in.ref.ierr);
    return 1;
  }

  run_all(NULL, &in, &ref);
  for (e = 0; e < NENVS; ++e) {
    if (!env_held(&envs[e])) {
      printf("%s: this CPU cannot set it; left out\n", envs[e].name);
      continue;
    }
    got.used = 0;
    run_all(&envs[e], &in, &got);
    if (got.used != ref.used || memcmp(got.bytes, ref.bytes, ref.used) != 0) {
      size_t k = 0;
      while (k < ref.used && got.bytes[k] == ref.bytes[k]) ++k;
      fprintf(stderr, "%s: results differ from the default environment (first at byte %zu)\n",
              envs[e].name, k);
      ++failures;
    }
  }
  if (env_not_set) {
    fprintf(stderr, "%d environment(s) could not be set: the test proves nothing\n", env_not_set);
    ++failures;
  }
  if (env_changes) ++failures;
  free(ref.bytes), free(got.bytes);
  return failures ? 1 : 0;
}
