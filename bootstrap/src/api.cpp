// The companion's C entry points: argument checks, then the C++ work.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fit.hpp"
#include "mirvoldane_bootstrap.h"
#include "philox.hpp"
#include "replicates.hpp"
#include "settings.hpp"
#include "tree_sets.hpp"

namespace {

// The fit computes under round-to-nearest with every exception masked and
// no flush-to-zero, whatever the host has set, and hands the host its own
// environment back, flags included.
class DefaultFpEnvironment {
 public:
  DefaultFpEnvironment() noexcept {
    // The host's environment is saved before it is replaced; in the other order the destructor
    // would hand back the default one.
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~DefaultFpEnvironment() { std::fesetenv(&saved_); }
  DefaultFpEnvironment(const DefaultFpEnvironment&) = delete;
  DefaultFpEnvironment& operator=(const DefaultFpEnvironment&) = delete;

 private:
  std::fenv_t saved_;
};

// Copies at most size - 1 bytes and then writes the terminator, so the buffer ends up as a C
// string: with size 8, a text of 20 bytes gives 7 bytes and a NUL. A null buffer or a size below 1
// is left untouched.
void copy_message(const std::string& text, char* message, int64_t size) noexcept {
  if (message == nullptr || size < 1) return;
  const std::size_t n = text.size() < static_cast<std::size_t>(size - 1)
                            ? text.size()
                            : static_cast<std::size_t>(size - 1);
  std::memcpy(message, text.data(), n);
  message[n] = '\0';
}

// The bound on p works out at 1073741824, for which the 2p - 1 nodes of a tree number exactly
// INT32_MAX, so node numbers still fit in 32 bits.
bool table_fits(int64_t n, int64_t p) noexcept {
  return n >= 2 && p >= 2 && n <= INT32_MAX && p <= (INT32_MAX - 1) / 2 + 1;
}

}  // namespace

extern "C" {

// The caller's array must have room for MVB_DEFAULT_SCALE_COUNT doubles.
int32_t mvb_default_scales(double* scales) noexcept {
  static constexpr double kDefault[MVB_DEFAULT_SCALE_COUNT] = {0.5, 0.6, 0.7, 0.8, 0.9,
                                                               1.0, 1.1, 1.2, 1.3, 1.4};
  for (int s = 0; s < MVB_DEFAULT_SCALE_COUNT; ++s) scales[s] = kDefault[s];
  return MVB_DEFAULT_SCALE_COUNT;
}

int64_t mvb_rows_at_scale(double r, int64_t n) noexcept { return mvb::rows_at_scale(r, n); }

int32_t mvb_check(int64_t n, double replicates, int64_t nscales, const double* scales, double seed,
                  char* message, int64_t size) noexcept {
  try {
    std::string text;
    const int32_t status = mvb::check_settings(n, replicates, nscales, scales, seed, text);
    // On success the text is empty, so a message left from an earlier call is overwritten with an
    // empty string.
    copy_message(text, message, size);
    return status;
  } catch (...) {
    copy_message("", message, size);
    return MVB_NO_MEMORY;
  }
}

int32_t mvb_draw_rows(uint64_t seed, double scale, int64_t replicate, int64_t n, int64_t count,
                      int64_t* rows) noexcept {
  if (n < 1) return MVB_BAD_TABLE;
  // The replicate fills one 32-bit counter word. Each block serves two draws and its index is also
  // 32 bits, so 2^33 draws use every index once; a longer draw would wrap round and repeat rows.
  if (replicate < 0 || replicate > UINT32_MAX || count < 0 || count > (int64_t{1} << 33)) {
    return MVB_BAD_RANGE;
  }
  // The scale names the random stream by its bits and does not set the number of rows here.
  // Worker::run keys its draws the same way, so equal arguments give the rows that replicate used.
  uint64_t bits;
  std::memcpy(&bits, &scale, sizeof bits);
  try {
    // Scratch is taken only when a counting sort pays. For n = 1000000 and count = 10 the limit is
    // 4 * 10 + 4096 = 4136, so the vector stays empty and sort_rows gets null, which selects the
    // comparison sort.
    std::vector<int32_t> counts(mvb::counting_sort_pays(n, count) ? static_cast<std::size_t>(n)
                                                                  : 0);
    mvb::draw_rows(seed, bits, static_cast<uint32_t>(replicate), n, count, rows);
    mvb::sort_rows(n, count, rows, counts.empty() ? nullptr : counts.data());
  } catch (const std::bad_alloc&) {
    return MVB_NO_MEMORY;
  }
  return MVB_OK;
}

int32_t mvb_support(int64_t n, int64_t p, const double* x, const int32_t* children, int64_t nscales,
                    const double* scales, uint64_t seed, int64_t first, int64_t count,
                    int32_t threads, int64_t* support, int64_t* valid) noexcept {
  if (!table_fits(n, p)) return MVB_BAD_TABLE;
  // Written as a subtraction because first + count could overflow; count is already known not to
  // be negative at that point.
  if (first < 0 || count < 0 || first > MVB_MAX_REPLICATES - count) return MVB_BAD_RANGE;
  try {
    std::string ignored;
    // The seed of this interface is any 64-bit word; the hosts' bound on it
    // is checked where the user gives it.
    const int32_t status = mvb::check_settings(n, 1.0, nscales, scales, 0.0, ignored);
    if (status != MVB_OK) return status;
    const mvb::ReferenceTree tree(p, children);
    if (!tree.valid()) return MVB_BAD_TREE;
    // The block holds bare pointers to the caller's arrays and to the local tree. That suffices
    // because run_block joins its threads before it returns.
    const mvb::BlockArgs args{n, p, x, &tree, nscales, scales, seed, first, count, threads};
    return mvb::run_block(args, support, valid) ? MVB_OK : MVB_NO_MEMORY;
  } catch (...) {
    return MVB_NO_MEMORY;
  }
}

int32_t mvb_fit(int64_t nnodes, int64_t nscales, const double* scales, int64_t n,
                const int64_t* support, const int64_t* valid, double* table,
                int32_t* flags) noexcept {
  if (nnodes < 1) return MVB_BAD_TREE;
  if (n < 2) return MVB_BAD_TABLE;
  std::string ignored;
  try {
    const int32_t status = mvb::check_settings(n, 1.0, nscales, scales, 0.0, ignored);
    if (status != MVB_OK) return status;
  } catch (...) {
    return MVB_NO_MEMORY;
  }
  // All counts are checked before the first write, so a refusal leaves table and flags as they
  // were. Keeping support within 0..valid[s] keeps each share within 0..1; valid[s] = 0 is
  // accepted and fit_node skips that scale.
  for (int64_t s = 0; s < nscales; ++s) {
    if (valid[s] < 0) return MVB_BAD_RANGE;
    for (int64_t i = 0; i < nnodes; ++i) {
      const int64_t c = support[i + s * nnodes];
      if (c < 0 || c > valid[s]) return MVB_BAD_RANGE;
    }
  }
  const DefaultFpEnvironment fp;
  int64_t unit = -1;
  // The loops fill nscales entries, so the limit check_settings puts on nscales must not exceed
  // kMaxScales.
  mvb::ScaleCount counts[mvb::kMaxScales];
  for (int64_t s = 0; s < nscales; ++s) {
    const int64_t rows = mvb::rows_at_scale(scales[s], n);
    // The first scale that draws n rows wins, even if it is not exactly 1: for n = 10, scale 0.97
    // gives floor(10.2) = 10.
    if (unit < 0 && rows == n) unit = s;
    // The fit uses the ratio really drawn, not the nominal scale: n = 15 at scale 0.5 draws 8
    // rows, so r is 8/15.
    counts[s].r = static_cast<double>(rows) / static_cast<double>(n);
    counts[s].replicates = static_cast<double>(valid[s]);
  }
  for (int64_t i = 0; i < nnodes; ++i) {
    for (int64_t s = 0; s < nscales; ++s) {
      counts[s].supported = static_cast<double>(support[i + s * nnodes]);
    }
    const mvb::NodeFit f = mvb::fit_node(counts, nscales, unit);
    // The order here is the column order callers see in table, which is stored column by column
    // with nnodes entries in each.
    const double columns[MVB_FIT_COLUMNS] = {f.bp, f.bp_se, f.au,  f.au_se, f.bp_fit, f.bp_fit_se,
                                             f.v,  f.c,     f.rss, f.df,    f.p_value};
    for (int k = 0; k < MVB_FIT_COLUMNS; ++k) table[i + k * nnodes] = columns[k];
    flags[i] = f.flags;
  }
  return MVB_OK;
}

}  // extern "C"
