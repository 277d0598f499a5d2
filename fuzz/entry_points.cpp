// Fuzz target: every entry point of the library, with sizes, indices, child
// lists and values drawn from the input.
//
// Each array argument lives in its own heap block between two guard
// regions (poisoned for AddressSanitizer, and checked byte by byte after
// the call), sized exactly as the routine's documentation says it is read
// or written for the arguments given. After every call:
// - no guard region changed;
// - no input array changed;
// - a call the documentation says is refused changed nothing at all;
// - an accepted call changed only what it documents writing (checked where
//   the documentation names entries it leaves alone), with a few cheap
//   properties of the results (a walk is a permutation, a cut's roots are
//   nodes).
// Arguments documented as never read are passed as null pointers.
// Every call runs on the baseline SIMD path with one thread and on the
// widest path with three, and the two must agree bit for bit (NaN payloads
// aside).
// Sizes are kept small so that tens of thousands of calls run in a few
// seconds; index and size arguments range a little beyond what is valid
// on both sides.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "mirvoldane.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define MV_FUZZ_ASAN 1
#endif
#endif
#ifndef MV_FUZZ_ASAN
// Without AddressSanitizer these only evaluate their arguments, and an overrun is noticed solely
// by the byte check in Buffer::disarm, which sees writes but not reads.
#define ASAN_POISON_MEMORY_REGION(a, s) ((void)(a), (void)(s))
#define ASAN_UNPOISON_MEMORY_REGION(a, s) ((void)(a), (void)(s))
#endif

namespace {

using i32 = std::int32_t;

// A broken promise: says which, then ends the run as a finding.
[[noreturn]] void broken(const char* what, int line) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, line, what);
  std::abort();
}
// Unlike assert this is not removed by NDEBUG, and it evaluates its argument exactly once, so
// conditions with side effects such as a counter increment work inside it.
#define require(ok) ((ok) ? (void)0 : broken(#ok, __LINE__))

// ---- the input as a source of arguments -----------------------------------

class Source {
 public:
  Source(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}

  // Past the end of the input this yields zeros, so even an empty input gives a full set of
  // arguments.
  std::uint8_t byte() { return pos_ < n_ ? d_[pos_++] : 0; }

  // An integer in lo..hi (lo when the range is empty).
  i32 in(i32 lo, i32 hi) {
    // An empty or single-value range consumes no input; otherwise two bytes are taken and reduced
    // modulo the size of the range. Two zero bytes therefore give lo.
    if (hi <= lo) return lo;
    const unsigned v = byte() | static_cast<unsigned>(byte()) << 8;
    return lo + static_cast<i32>(v % static_cast<unsigned>(hi - lo + 1));
  }

  // A zero byte counts as a hit, so once the input has run out each of these choices takes its
  // rare branch.
  bool one_in(unsigned k) { return byte() % k == 0; }

  // A double: mostly small, sometimes one of the awkward values, sometimes
  // any bit pattern at all.
  double real() {
    static const double special[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     0.5,
                                     3.0,
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::denorm_min(),
                                     -4.9e-320,
                                     std::numeric_limits<double>::max(),
                                     1e300,
                                     -1e-300,
                                     1e-160};
    // The first byte picks the kind: 0..31 a value from the table, 32..199 a small number,
    // 200..255 eight more bytes taken as a raw bit pattern, which may be a NaN, an infinity or a
    // subnormal.
    const std::uint8_t k = byte();
    if (k < 32) return special[k % 16];
    // Multiples of 1/256 from -10.5 (k = 32) to just under 11.4 (k = 199 with a second byte of
    // 255).
    if (k < 200) return (static_cast<double>(k) - 116.0) / 8.0 + static_cast<double>(byte()) / 256.0;
    double v;
    std::uint64_t b = 0;
    for (int i = 0; i < 8; ++i) b = b << 8 | byte();
    std::memcpy(&v, &b, sizeof v);
    return v;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_, pos_ = 0;
};

// ---- guarded arrays --------------------------------------------------------

enum class Role { in, out };  // in: must come back unchanged; out: may be written

class Buffer {
 public:
  // A multiple of the size of a double, so the data behind the front guard keeps the alignment
  // malloc gives the block.
  static constexpr std::size_t guard = 64;

  Buffer(Role role, std::size_t bytes, bool reals) : role_(role), reals_(reals), bytes_(bytes) {
    block_ = static_cast<unsigned char*>(std::malloc(2 * guard + bytes));
    require(block_ != nullptr);
    std::memset(block_, 0xA5, guard);
    // The data gets a fixed pattern too. Entries that the routine leaves unwritten then hold the
    // same bytes in both runs, and an i32 that was not written reads as a large negative number,
    // which fails range checks such as 0 or 1.
    std::memset(block_ + guard, 0xCD, bytes);
    std::memset(block_ + guard + bytes, 0xA5, guard);
  }
  ~Buffer() { std::free(block_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  unsigned char* data() { return block_ + guard; }
  Role role() const { return role_; }

  void arm() {
    // The snapshot is what every later "unchanged" test compares with, so arm() has to come after
    // the last argument is filled in and before the routine is called.
    saved_.assign(data(), data() + bytes_);
    ASAN_POISON_MEMORY_REGION(block_, guard);
    ASAN_POISON_MEMORY_REGION(block_ + guard + bytes_, guard);
  }
  void disarm() {
    // The poison must be lifted before the guards are read, or AddressSanitizer would report the
    // check itself.
    ASAN_UNPOISON_MEMORY_REGION(block_, guard);
    ASAN_UNPOISON_MEMORY_REGION(block_ + guard + bytes_, guard);
    for (std::size_t k = 0; k < guard; ++k) {
      require(block_[k] == 0xA5);
      require(block_[guard + bytes_ + k] == 0xA5);
    }
  }
  bool unchanged() const {
    // An empty array counts as unchanged without calling memcmp, whose pointers must be valid even
    // for a length of zero, while the data pointer of an empty vector may be null.
    return bytes_ == 0 || std::memcmp(saved_.data(), block_ + guard, bytes_) == 0;
  }
  // Byte range [from, to) unchanged.
  bool unchanged(std::size_t from, std::size_t to) const {
    return to <= from || std::memcmp(saved_.data() + from, block_ + guard + from, to - from) == 0;
  }
  const unsigned char* saved() const { return saved_.data(); }

  // The contents, every NaN made one quiet NaN (payloads are not results).
  void append_to(std::vector<unsigned char>& out) const {
    const unsigned char* p = block_ + guard;
    if (!reals_) {
      out.insert(out.end(), p, p + bytes_);
      return;
    }
    // reals_ is set only for blocks of double, so the size divides evenly. Only the copy is
    // normalised; the block keeps its NaN payloads.
    for (std::size_t k = 0; k < bytes_; k += sizeof(double)) {
      double v;
      std::memcpy(&v, p + k, sizeof v);
      if (v != v) v = std::numeric_limits<double>::quiet_NaN();
      const auto* b = reinterpret_cast<const unsigned char*>(&v);
      out.insert(out.end(), b, b + sizeof v);
    }
  }

 private:
  Role role_;
  bool reals_;
  std::size_t bytes_;
  unsigned char* block_;
  std::vector<unsigned char> saved_;
};

template <class T>
class Array {
 public:
  // A view that owns nothing: the buffer belongs to the Call, so an Array must not outlive it.
  Array(Buffer* b, std::size_t count) : b_(b), count_(count) {}
  T* get() { return reinterpret_cast<T*>(b_->data()); }
  std::size_t size() const { return count_; }
  // 1-based element k.
  T& operator()(std::size_t k) { return get()[k - 1]; }
  T before(std::size_t k) const {
    T v;
    std::memcpy(&v, b_->saved() + (k - 1) * sizeof(T), sizeof(T));
    return v;
  }
  // Element k against the snapshot, byte for byte, so a changed NaN payload or sign of zero counts
  // as a change. Needs arm() first and k in 1..size().
  bool same(std::size_t k) const { return b_->unchanged((k - 1) * sizeof(T), k * sizeof(T)); }
  bool unchanged() const { return b_->unchanged(); }

 private:
  Buffer* b_;
  std::size_t count_;
};

// The arrays of one call.
class Call {
 public:
  template <class T>
  Array<T> add(Role role, std::int64_t count) {
    // A count of zero or less gives an empty block whose two guards touch. The routine still gets
    // a non-null pointer, but any access through it lands in a guard.
    const std::size_t c = count > 0 ? static_cast<std::size_t>(count) : 0;
    // Each Buffer has its own allocation, so the pointers held by earlier Arrays stay valid when
    // this vector grows.
    buffers_.push_back(std::make_unique<Buffer>(role, c * sizeof(T), std::is_same_v<T, double>));
    return Array<T>(buffers_.back().get(), c);
  }
  template <class T>
  Array<T> scalar(Role role, T value) {
    // Scalars are passed by address as well, so each gets its own guarded block, and a write to a
    // size or tolerance argument is caught like a write to an array.
    Array<T> a = add<T>(role, 1);
    a(1) = value;
    return a;
  }
  Array<double> reals(Source& src, Role role, std::int64_t count) {
    Array<double> a = add<double>(role, count);
    for (std::size_t k = 1; k <= a.size(); ++k) a(k) = src.real();
    return a;
  }
  Array<i32> ints(Source& src, Role role, std::int64_t count, i32 lo, i32 hi) {
    Array<i32> a = add<i32>(role, count);
    for (std::size_t k = 1; k <= a.size(); ++k) a(k) = src.in(lo, hi);
    return a;
  }
  void arm() {
    for (auto& b : buffers_) b->arm();
  }
  // Guards intact and inputs unchanged; with refused, nothing changed.
  void check(bool refused) {
    for (auto& b : buffers_) {
      b->disarm();
      // On a refused call the output arrays must also equal their snapshot; otherwise only the
      // inputs must.
      if (refused || b->role() == Role::in) require(b->unchanged());
      // Inputs and outputs alike are appended in the order they were added, which makes the byte
      // strings of two runs with the same input comparable.
      if (results != nullptr) b->append_to(*results);
    }
  }

  // Where check() leaves the contents of every array, when set.
  static inline std::vector<unsigned char>* results = nullptr;

 private:
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

std::int64_t count(std::int64_t a, std::int64_t b = 1) {
  // Both factors are tested because two negative sizes would multiply to a positive count: -1 by
  // -1 must give 0, not 1. The product is formed in 64 bits.
  return a <= 0 || b <= 0 ? 0 : a * b;
}

// ---- hierarchies -----------------------------------------------------------

// Child lists of internal nodes p+1..2p-1 (entry i-1 for node p+i): a
// complete hierarchy built from the input, sometimes with one entry
// changed to anything nearby.
struct Tree {
  std::vector<i32> first, second;
};

Tree make_tree(Source& src, i32 p) {
  Tree t;
  std::vector<i32> active;
  for (i32 v = 1; v <= p; ++v) active.push_back(v);
  // Each step takes x out of the active list, then replaces y by the new node p+i, so the two
  // children differ and no node is used twice. With p = 3 and first choices throughout, node 4
  // joins 1 and 2, and node 5 joins 4 and 3. For p below 2 the lists stay empty.
  for (i32 i = 1; i <= p - 1; ++i) {
    const auto a = static_cast<std::size_t>(src.in(0, static_cast<i32>(active.size()) - 1));
    const i32 x = active[a];
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(a));
    const auto b = static_cast<std::size_t>(src.in(0, static_cast<i32>(active.size()) - 1));
    const i32 y = active[b];
    active[b] = p + i;
    t.first.push_back(x);
    t.second.push_back(y);
  }
  // The replacement may happen to equal the old entry and leave the hierarchy valid. That is why
  // the callers work out the expected refusal from the lists themselves instead of from a flag set
  // here.
  if (p >= 2 && src.one_in(4)) {
    auto& side = src.one_in(2) ? t.first : t.second;
    side[static_cast<std::size_t>(src.in(0, p - 2))] = src.in(-1, 2 * p + 1);
  }
  return t;
}

// The documented test of a complete binary hierarchy: every child of node
// p+i lies in 1..p+i-1 and every node 1..2p-2 is the child of exactly one
// internal node.
bool complete(const Tree& t, i32 p) {
  if (p < 2) return false;
  std::vector<int> parents(static_cast<std::size_t>(2 * p), 0);
  for (i32 i = 1; i <= p - 1; ++i) {
    for (i32 c : {t.first[static_cast<std::size_t>(i - 1)], t.second[static_cast<std::size_t>(i - 1)]}) {
      // Leaving here also keeps the index into parents in range: c is at most 2p-2, and the vector
      // has 2p entries.
      if (c < 1 || c > p + i - 1) return false;
      ++parents[static_cast<std::size_t>(c)];
    }
  }
  for (i32 v = 1; v <= 2 * p - 2; ++v)
    if (parents[static_cast<std::size_t>(v)] != 1) return false;
  return true;
}

// r for a routine that wants 2p-1: mostly that, sometimes anything near.
i32 nodes_for(Source& src, i32 p) { return src.one_in(8) ? src.in(-1, 2 * p + 1) : 2 * p - 1; }

// Child list indexed by node number 1..len: leaves anything, internal nodes
// from the tree where it has them.
Array<i32> child_list(Call& call, Source& src, const std::vector<i32>& side, i32 p, std::int64_t len,
                      Role role) {
  Array<i32> a = call.add<i32>(role, len);
  for (std::size_t k = 1; k <= a.size(); ++k) {
    const auto node = static_cast<i32>(k);
    // Nodes at or below p are leaves, whose entries get arbitrary values, as do nodes past the end
    // of the tree. A hierarchy routine must therefore neither rely on a leaf's entry nor trip over
    // it.
    a(k) = node > p && node - p - 1 < static_cast<i32>(side.size())
               ? side[static_cast<std::size_t>(node - p - 1)]
               : src.in(-1, 2 * p + 1);
  }
  return a;
}

// ---- one routine each ------------------------------------------------------

void fuzz_varcov(Source& src) {
  Call c;
  const i32 n = src.in(-1, 33), p = src.in(-1, 17);
  auto an = c.scalar<i32>(Role::in, n), ap = c.scalar<i32>(Role::in, p);
  auto x = c.reals(src, Role::in, count(n, p));
  // Random values seldom give a column of zero variance, so one call in a few gets it on purpose.
  if (n >= 1 && p >= 1 && src.one_in(4)) {  // a constant column somewhere
    const i32 j = src.in(1, p);
    for (i32 i = 1; i <= n; ++i) x(static_cast<std::size_t>((j - 1) * n + i)) = 2.5;
  }
  auto mean = c.add<double>(Role::out, p), var = c.add<double>(Role::out, p);
  auto cov = c.add<double>(Role::out, count(p, p)), cor = c.add<double>(Role::out, count(p, p));
  auto z = c.add<double>(Role::out, count(n, p));
  auto ierr = c.add<i32>(Role::out, 1);
  c.arm();
  varcov_(an.get(), ap.get(), x.get(), mean.get(), var.get(), cov.get(), cor.get(), z.get(),
          ierr.get());
  if (p < 1) {  // documented: writes only ierr
    require(mean.unchanged() && var.unchanged() && cov.unchanged() && cor.unchanged() &&
            z.unchanged());
  } else {
    // The fill pattern is neither 0 nor 1, so this also proves that ierr was written.
    require(ierr(1) == 0 || ierr(1) == 1);
  }
  // Passes false even for p < 1, because ierr is written then too; the other outputs were compared
  // one by one above.
  c.check(false);
}

void fuzz_nipals(Source& src) {
  Call c;
  const i32 nrow = src.in(-1, 20), ncol = src.in(-1, 20);
  auto a = c.reals(src, Role::in, count(nrow, ncol));
  auto u = c.add<double>(Role::out, ncol), v = c.add<double>(Role::out, nrow);
  auto anrow = c.scalar<i32>(Role::in, nrow), ancol = c.scalar<i32>(Role::in, ncol);
  auto lambda = c.add<double>(Role::out, 1);
  // Half the time a usual tolerance, otherwise any double, including negative values and NaN.
  auto eps = c.scalar<double>(Role::in, src.one_in(2) ? 1e-12 : src.real());
  auto maxiter = c.scalar<i32>(Role::in, src.in(-1, 60));
  c.arm();
  nipals_(a.get(), u.get(), v.get(), anrow.get(), ancol.get(), lambda.get(), eps.get(),
          maxiter.get());
  // With either dimension below 1 the two vectors and lambda must all stay untouched.
  c.check(nrow < 1 || ncol < 1);
}

void fuzz_arret(Source& src) {
  Call c;
  const i32 len = src.in(-2, 40);
  auto prev = c.reals(src, Role::in, len), next = c.reals(src, Role::in, len);
  auto eps = c.scalar<double>(Role::in, src.real());
  auto conv = c.add<i32>(Role::out, 1);
  auto alen = c.scalar<i32>(Role::in, len);
  c.arm();
  arret_(prev.get(), next.get(), eps.get(), conv.get(), alen.get());
  // Checked for every length, zero and negative ones included, so the flag has to be written even
  // when there is nothing to compare.
  require(conv(1) == 0 || conv(1) == 1);
  c.check(false);
}

void fuzz_qualvar(Source& src) {
  Call c;
  const i32 p = src.in(-1, 12);
  auto ap = c.scalar<i32>(Role::in, p);
  // r is documented as not read, so it is passed as a null pointer.
  auto cor = c.reals(src, Role::in, count(p, p));
  // One column of p entries per node, 2p-1 in all. Values from -1 to 3 also cover marks outside
  // the 0, 1 and 2 that a member table holds after tablo_init_.
  auto member = c.ints(src, Role::in, count(p, 2 * p - 1), -1, 3);
  auto eps = c.scalar<double>(Role::in, src.one_in(2) ? 1e-12 : src.real());
  auto maxiter = c.scalar<i32>(Role::in, src.in(-1, 60));
  auto qual = c.add<double>(Role::out, p - 1);
  c.arm();
  qualvar_(ap.get(), nullptr, cor.get(), member.get(), eps.get(), maxiter.get(), qual.get());
  // For p = 1 the quality array is empty and the call counts as refused; the first accepted size
  // is 2.
  c.check(p <= 1);
}

void fuzz_distance(Source& src) {
  Call c;
  auto s11 = c.scalar<double>(Role::in, src.real()), s22 = c.scalar<double>(Role::in, src.real()),
       s12 = c.scalar<double>(Role::in, src.real());
  auto l1 = c.add<double>(Role::out, 1), l2 = c.add<double>(Role::out, 1),
       c1 = c.add<double>(Role::out, 1), c2 = c.add<double>(Role::out, 1);
  c.arm();
  distance_(s11.get(), s22.get(), s12.get(), l1.get(), l2.get(), c1.get(), c2.get());
  // No sizes means nothing to refuse, so what is tested for these scalars is the guards, the
  // inputs and the agreement of the two runs.
  c.check(false);
}

void fuzz_recalculcov1(Source& src) {
  Call c;
  const i32 p = src.in(-1, 12), i = src.in(-1, p + 1), j = src.in(-1, p + 1);
  // Role::out although it is filled first: the matrix is updated in place, so it has to start with
  // values and may come back changed.
  auto w = c.reals(src, Role::out, count(p, p));
  auto ap = c.scalar<i32>(Role::in, p), ai = c.scalar<i32>(Role::in, i),
       aj = c.scalar<i32>(Role::in, j);
  auto c1 = c.scalar<double>(Role::in, src.real()), c2 = c.scalar<double>(Role::in, src.real());
  c.arm();
  recalculcov1_(w.get(), ap.get(), ai.get(), aj.get(), c1.get(), c2.get());
  // Indices are 1-based, and i == j is refused as well as anything out of range.
  const bool refused = p < 1 || i < 1 || i > p || j < 1 || j > p || i == j;
  if (!refused) {  // only row and column i change
    // Matrices are stored by columns, entry (a, b) at a + (b-1)*p: with p = 4, entry (2, 3) is
    // element 10. Whatever lies outside row i and column i must be bit for bit as before.
    for (i32 b = 1; b <= p; ++b)
      for (i32 a = 1; a <= p; ++a)
        if (a != i && b != i) require(w.same(static_cast<std::size_t>(a + (b - 1) * p)));
  }
  c.check(refused);
}

void fuzz_recalculcov2(Source& src) {
  Call c;
  const i32 p = src.in(-1, 12), i = src.in(-1, p + 1), m = src.in(-1, p + 1);
  auto w = c.reals(src, Role::out, count(p, p));
  auto ap = c.scalar<i32>(Role::in, p), ai = c.scalar<i32>(Role::in, i),
       am = c.scalar<i32>(Role::in, m);
  c.arm();
  recalculcov2_(w.get(), ap.get(), ai.get(), am.get());
  // i must lie strictly below m, so m = 1 is refused whatever i is.
  const bool refused = !(1 <= i && i < m && m <= p);
  if (!refused) {  // only row and column i, and there only against slots 1..m-1
    for (i32 b = 1; b <= p; ++b)
      for (i32 a = 1; a <= p; ++a) {
        // With p = 4, i = 2 and m = 3, only (2,1), (2,2) and (1,2) may change; (2,3) and (3,2)
        // already belong to slot m and must stay.
        const bool written = (a == i && b < m) || (b == i && a < m);
        if (!written) require(w.same(static_cast<std::size_t>(a + (b - 1) * p)));
      }
  }
  c.check(refused);
}

void fuzz_classecont(Source& src) {
  Call c;
  const i32 p = src.in(-1, 12);
  const Tree t = make_tree(src, p);
  const i32 node = src.in(-1, 2 * p + 1), q = src.in(-1, p + 1);
  // Documented: the lists are never read beyond entry node.
  auto fg = child_list(c, src, t.first, p, node, Role::in);
  auto fd = child_list(c, src, t.second, p, node, Role::in);
  auto ap = c.scalar<i32>(Role::in, p), aq = c.scalar<i32>(Role::in, q);
  auto stack = c.ints(src, Role::out, q, -1, 3);
  auto leaves = c.add<i32>(Role::out, p);
  auto anode = c.scalar<i32>(Role::in, node);
  auto cnt = c.add<i32>(Role::out, 1);
  c.arm();
  classecont_(fg.get(), fd.get(), ap.get(), aq.get(), stack.get(), leaves.get(), anode.get(),
              cnt.get());
  const bool refused = p < 1 || q < 1;
  if (!refused) {
    // Only an upper bound is required, since a damaged tree or a short stack need not yield the
    // full set of leaves.
    require(cnt(1) >= 0 && cnt(1) <= p);
    // A node number up to p, zero and below included, is a leaf: itself.
    if (node <= p) require(cnt(1) == 1 && leaves(1) == node);
    // Starts at 2 for a leaf because entry 1 then holds node itself, which may be 0 or negative.
    // Listed entries must be real variables, and the rest of the array must be zeroed.
    for (i32 k = node <= p ? 2 : 1; k <= p; ++k) {
      const i32 leaf = leaves(static_cast<std::size_t>(k));
      require(k <= cnt(1) ? leaf >= 1 && leaf <= p : leaf == 0);
    }
  }
  c.check(refused);
}

void fuzz_agrega5(Source& src) {
  Call c;
  const i32 p = src.in(-1, 12);
  // Mostly the full hierarchy 2p-1; sometimes a value from p+1 up, which asks for only the first
  // r-p merges and is accepted; sometimes anything near, to reach the refusals.
  const i32 r = src.one_in(4) ? src.in(-1, 2 * p + 1) : src.one_in(4) ? src.in(p + 1, 2 * p - 1)
                                                                      : 2 * p - 1;
  auto cor = c.add<double>(Role::in, count(p, p));
  const bool symmetric = src.one_in(2);
  for (i32 b = 1; b <= p; ++b)
    for (i32 a = 1; a <= p; ++a) {
      auto k = static_cast<std::size_t>(a + (b - 1) * p);
      if (symmetric && a == b) cor(k) = 1.0;
      else if (symmetric && a > b) cor(k) = cor(static_cast<std::size_t>(b + (a - 1) * p));
      else cor(k) = symmetric ? src.real() / 16.0 : src.real();
    }
  auto ap = c.scalar<i32>(Role::in, p), ar = c.scalar<i32>(Role::in, r);
  auto merge = c.add<i32>(Role::out, count(r - p, 3));
  auto nodes = c.add<double>(Role::out, count(r - p, 7));
  auto coef = c.add<double>(Role::out, count(r - p, 2));
  auto weight = c.add<double>(Role::out, count(r, 2));
  auto tot = c.add<double>(Role::out, 3);
  c.arm();
  agrega5_(cor.get(), ap.get(), ar.get(), merge.get(), nodes.get(), coef.get(), weight.get(),
           tot.get());
  const bool refused = p < 2 || r < p + 1 || r > 2 * p - 1;
  if (!refused) {  // every merge joins two distinct current clusters
    std::vector<int> used(static_cast<std::size_t>(r + 1), 0);
    for (i32 l = p + 1; l <= r; ++l) {
      // merge has r-p rows, so the second child of node l lies r-p elements after the first.
      const i32 a = merge(static_cast<std::size_t>(l - p)), b = merge(static_cast<std::size_t>(l - p + (r - p)));
      require(a >= 1 && a < l && b >= 1 && b < l && a != b);
      // The increment inside the test marks the child as used: a cluster that was already merged
      // away fails on its second appearance. This has to hold for NaN and infinite correlations
      // too.
      require(used[static_cast<std::size_t>(a)]++ == 0 && used[static_cast<std::size_t>(b)]++ == 0);
    }
  }
  c.check(refused);
}

void fuzz_varrep(Source& src) {
  Call c;
  const i32 n = src.in(-1, 20), p = src.in(-1, 10);
  const i32 r = nodes_for(src, p), s = src.one_in(8) ? src.in(-2, 2 * p) : 2 * p - 2;
  const Tree t = make_tree(src, p);
  const std::int64_t internal = r - p;
  auto merge = c.add<i32>(Role::in, count(internal, 2));
  // Tracks only whether each child is numbered below its node, not whether the hierarchy is
  // complete: a child used twice is still expected to be accepted here, unlike in the routines
  // tested with complete().
  bool children_ok = true;
  for (std::int64_t i = 1; i <= internal; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    const i32 a = k < t.first.size() ? t.first[k] : src.in(-1, r + 1);
    const i32 b = k < t.second.size() ? t.second[k] : src.in(-1, r + 1);
    merge(static_cast<std::size_t>(i)) = a;
    merge(static_cast<std::size_t>(i + internal)) = b;
    const std::int64_t l = p + i;
    children_ok = children_ok && a >= 1 && a < l && b >= 1 && b < l;
  }
  auto an = c.scalar<i32>(Role::in, n), ap = c.scalar<i32>(Role::in, p),
       ar = c.scalar<i32>(Role::in, r), as = c.scalar<i32>(Role::in, s);
  auto nodeval = c.reals(src, Role::in, count(internal, 2));
  auto weight = c.reals(src, Role::in, count(r, 2));
  auto latent = c.reals(src, Role::out, count(n, r));
  auto cross = c.add<double>(Role::out, count(r, r));
  auto comp = c.add<double>(Role::out, count(n, s));
  auto vcov = c.add<double>(Role::out, count(p, s)), vload = c.add<double>(Role::out, count(p, s));
  auto ccov = c.add<double>(Role::out, count(s, s)), ccor = c.add<double>(Role::out, count(s, s));
  c.arm();
  varrep_(an.get(), ap.get(), ar.get(), as.get(), merge.get(), nodeval.get(), weight.get(),
          latent.get(), cross.get(), comp.get(), vcov.get(), vload.get(), ccov.get(), ccor.get());
  // p = 1 with r = 1 and s = 0 is accepted: there are no merges, and the component arrays are
  // empty.
  const bool refused = n < 1 || p < 1 || r != 2 * p - 1 || s != 2 * p - 2 || !children_ok;
  if (!refused) {  // the standardised columns come back bit for bit
    // The first p columns of latent are the input part of an array that is otherwise written, so
    // they need this check of their own; Role::in would forbid the rest.
    for (std::int64_t k = 1; k <= count(n, p); ++k) require(latent.same(static_cast<std::size_t>(k)));
  }
  c.check(refused);
}

void fuzz_baumrid(Source& src) {
  Call c;
  const i32 p = src.in(-1, 14);
  const Tree t = make_tree(src, p);
  // Passing 0 for p makes entry i belong to merge i instead of node i, so the tree fills entries
  // 1..p-1. Entry p, which the routine overwrites, starts with an arbitrary value.
  auto lchild = child_list(c, src, t.first, 0, p, Role::out);
  auto rchild = child_list(c, src, t.second, 0, p, Role::out);
  auto leaforder = c.add<i32>(Role::out, p), nodeorder = c.add<i32>(Role::out, p);
  auto ap = c.scalar<i32>(Role::in, p);
  c.arm();
  baumrid_(lchild.get(), rchild.get(), leaforder.get(), nodeorder.get(), ap.get());
  const bool refused = !complete(t, p);
  if (!refused) {
    for (i32 i = 1; i <= p - 1; ++i)
      require(lchild.same(static_cast<std::size_t>(i)) && rchild.same(static_cast<std::size_t>(i)));
    // Entry p is the one slot of the child lists the routine may write: the root's number on the
    // left and 0 on the right.
    require(lchild(static_cast<std::size_t>(p)) == 2 * p - 1 && rchild(static_cast<std::size_t>(p)) == 0);
    require(nodeorder.same(static_cast<std::size_t>(p)));
    // p entries, each in 1..p and none repeated, make a permutation.
    std::vector<int> seen(static_cast<std::size_t>(p + 1), 0);
    for (i32 k = 1; k <= p; ++k) {
      const i32 leaf = leaforder(static_cast<std::size_t>(k));
      require(leaf >= 1 && leaf <= p && seen[static_cast<std::size_t>(leaf)]++ == 0);
    }
  }
  c.check(refused);
}

void fuzz_coupure(Source& src) {
  Call c;
  const i32 p = src.in(-1, 12);
  const i32 r = nodes_for(src, p), k = src.in(-1, p);
  const Tree t = make_tree(src, p);
  auto fg = child_list(c, src, t.first, p, r, Role::in);
  auto fd = child_list(c, src, t.second, p, r, Role::in);
  auto ak = c.scalar<i32>(Role::in, k);
  auto nleaf = c.ints(src, Role::out, r, -1, 3);
  auto leaflist = c.ints(src, Role::out, count(r, p), -1, 3);
  auto roots = c.add<i32>(Role::out, p);
  auto ar = c.scalar<i32>(Role::in, r), ap = c.scalar<i32>(Role::in, p);
  c.arm();
  coupure_(fg.get(), fd.get(), ak.get(), nleaf.get(), leaflist.get(), roots.get(), ar.get(),
           ap.get());
  const bool refused = p < 2 || r != 2 * p - 1 || k < 1 || k > p - 1 || !complete(t, p);
  if (!refused) {  // k+1 roots, then zeros; their leaf counts add up to p
    i32 leaves = 0;
    for (i32 j = 1; j <= p; ++j) {
      const i32 root = roots(static_cast<std::size_t>(j));
      if (j <= k + 1) {
        // Undoing the last k merges leaves only nodes up to r-k. With p = 4, r = 7 and k = 2 there
        // are three roots, none above 5; with k = p-1 the bound is p, so all roots are leaves.
        require(root >= 1 && root <= r - k);
        leaves += nleaf(static_cast<std::size_t>(root));
      } else {
        require(root == 0);
      }
    }
    // Together with the bound on the roots this catches a variable lost or counted twice by the
    // cut.
    require(leaves == p);
  }
  c.check(refused);
}

void fuzz_dipole(Source& src) {
  Call c;
  const i32 p = src.in(-1, 12), r = nodes_for(src, p), node = src.in(-1, r + 1);
  auto nleaf = c.ints(src, Role::in, r, -1, p + 1);
  auto leaflist = c.add<i32>(Role::in, count(r, p));
  for (std::size_t k = 1; k <= leaflist.size(); ++k)
    leaflist(k) = src.one_in(16) ? src.in(-1, r + 2) : src.in(1, p < 1 ? 1 : p);
  auto cross = c.reals(src, Role::in, count(r, r));
  auto member = c.ints(src, Role::out, count(p, r), 0, 2);
  auto nodew = c.reals(src, Role::in, r);
  auto ap = c.scalar<i32>(Role::in, p), ar = c.scalar<i32>(Role::in, r),
       anode = c.scalar<i32>(Role::in, node);
  c.arm();
  dipole_(nleaf.get(), leaflist.get(), cross.get(), member.get(), nodew.get(), ap.get(), ar.get(),
          anode.get());
  bool refused = node < 1 || node > r;
  i32 listed = 0;
  if (!refused) {
    listed = nleaf(static_cast<std::size_t>(node));
    // Tested before the loop, which would otherwise read past the p columns of leaflist. A count
    // of zero or below is not a refusal: nothing is listed, so nothing may change.
    refused = listed > p;
    for (i32 e = 1; !refused && e <= listed; ++e) {
      const i32 d = leaflist(static_cast<std::size_t>(node + (e - 1) * r));
      // d > r matters when r was drawn smaller than p, because d also has to be a valid node
      // number.
      refused = d < 1 || d > p || d > r;
    }
  }
  if (!refused) {  // only listed rows of column node, and only with 1 or 2
    std::vector<bool> is_listed(static_cast<std::size_t>(p + 1), false);
    for (i32 e = 1; e <= listed; ++e)
      is_listed[static_cast<std::size_t>(leaflist(static_cast<std::size_t>(node + (e - 1) * r)))] = true;
    for (i32 col = 1; col <= r; ++col)
      for (i32 v = 1; v <= p; ++v) {
        const auto k = static_cast<std::size_t>(v + (col - 1) * p);
        // A listed row may keep its old value, but if it changes it must become 1 or 2; every
        // other cell of the table must stay as it was.
        if (col == node && is_listed[static_cast<std::size_t>(v)])
          require(member.same(k) || member(k) == 1 || member(k) == 2);
        else
          require(member.same(k));
      }
  }
  c.check(refused);
}

void fuzz_nudynstart2(Source& src) {
  Call c;
  const i32 p = src.in(-1, 12), r = nodes_for(src, p), nmerge = src.in(-1, p);
  // The child lists are arbitrary numbers here, not a tree: the expected refusal depends on the
  // sizes and nmerge alone, so odd entries must be accepted.
  auto fg = c.ints(src, Role::in, r, -1, 2 * p + 1), fd = c.ints(src, Role::in, r, -1, 2 * p + 1);
  auto trail = c.ints(src, Role::out, count(p, p), -1, 2 * p + 1);
  auto ap = c.scalar<i32>(Role::in, p), ar = c.scalar<i32>(Role::in, r),
       anmerge = c.scalar<i32>(Role::in, nmerge);
  c.arm();
  nudynstart2_(fg.get(), fd.get(), trail.get(), ap.get(), ar.get(), anmerge.get());
  const bool refused = p < 2 || r != 2 * p - 1 || nmerge < 1 || nmerge > p - 1;
  if (!refused) {  // columns up to p-nmerge are not written
    // With p = 5 and nmerge = 2, columns 1 to 3, the first 15 elements, must be unchanged.
    for (std::int64_t k = 1; k <= count(p, p - nmerge); ++k) require(trail.same(static_cast<std::size_t>(k)));
  }
  c.check(refused);
}

void fuzz_tablo_init(Source& src) {
  Call c;
  const i32 p = src.in(-1, 12), r = nodes_for(src, p);
  const Tree t = make_tree(src, p);
  auto ap = c.scalar<i32>(Role::in, p), ar = c.scalar<i32>(Role::in, r);
  // One entry longer than the number of nodes: the extra slot r+1 is written by the routine, while
  // entries 1..r must come back as they were.
  auto fg = child_list(c, src, t.first, p, r + 1, Role::out);
  auto fd = child_list(c, src, t.second, p, r + 1, Role::out);
  auto cross = c.reals(src, Role::in, count(r, r));
  auto weight = c.reals(src, Role::in, count(r, 2));
  auto leaforder = c.add<i32>(Role::out, p), nodeorder = c.add<i32>(Role::out, p);
  auto leaflist = c.add<i32>(Role::out, count(r, p));
  auto part = c.add<i32>(Role::out, count(p, p)), partord = c.add<i32>(Role::out, count(p, p)),
       clusord = c.add<i32>(Role::out, count(p, p)), cuts = c.add<i32>(Role::out, count(p, p)),
       trail = c.add<i32>(Role::out, count(p, p));
  auto member = c.add<i32>(Role::out, count(p, r));
  c.arm();
  // n and cor are documented as never read.
  tablo_init_(nullptr, ap.get(), ar.get(), nullptr, fg.get(), fd.get(), cross.get(), weight.get(),
              leaforder.get(), nodeorder.get(), leaflist.get(), part.get(), partord.get(),
              clusord.get(), cuts.get(), trail.get(), member.get());
  // p < 2 needs no test of its own, as complete() is false for it.
  const bool refused = r != 2 * p - 1 || !complete(t, p);
  if (!refused) {
    for (i32 i = 1; i <= r; ++i)
      require(fg.same(static_cast<std::size_t>(i)) && fd.same(static_cast<std::size_t>(i)));
    require(fg(static_cast<std::size_t>(r + 1)) == r && fd(static_cast<std::size_t>(r + 1)) == 0);
    require(nodeorder.same(static_cast<std::size_t>(p)));
    for (i32 v = 1; v <= p; ++v) {  // nothing merged yet, and everything merged
      // The first column of part gives each variable its own number and column p gives all of them
      // the root r.
      require(part(static_cast<std::size_t>(v)) == v);
      require(part(static_cast<std::size_t>(v + (p - 1) * p)) == r);
      for (i32 col = 1; col <= r; ++col) {
        const i32 m = member(static_cast<std::size_t>(v + (col - 1) * p));
        // member starts as the fill pattern, so a cell the routine forgot would fail this test.
        require(m >= 0 && m <= 2);
      }
    }
  }
  c.check(refused);
}

void fuzz_mirvoldane(Source& src) {
  Call c;
  const i32 n = src.in(-1, 16), p = src.in(-1, 9);
  const i32 r = nodes_for(src, p), s = src.one_in(8) ? src.in(-2, 2 * p) : 2 * p - 2;
  auto an = c.scalar<i32>(Role::in, n), ap = c.scalar<i32>(Role::in, p),
       ar = c.scalar<i32>(Role::in, r), as = c.scalar<i32>(Role::in, s);
  auto x = c.reals(src, Role::in, count(n, p));
  if (n >= 1 && p >= 1 && src.one_in(8)) {
    const i32 j = src.in(1, p);
    for (i32 i = 1; i <= n; ++i) x(static_cast<std::size_t>((j - 1) * n + i)) = -1.5;
  }
  auto z = c.add<double>(Role::out, count(n, p));
  auto mean = c.add<double>(Role::out, p), var = c.add<double>(Role::out, p);
  auto cov = c.add<double>(Role::out, count(p, p)), cor = c.add<double>(Role::out, count(p, p));
  // Everything from merge on: untouched when a variable is constant.
  auto merge = c.add<i32>(Role::out, count(p - 1, 3));
  auto nodes = c.add<double>(Role::out, count(p - 1, 9));
  auto coef = c.add<double>(Role::out, count(p - 1, 2));
  auto weight = c.add<double>(Role::out, count(r, 2));
  auto tot = c.add<double>(Role::out, 3);
  auto leaforder = c.add<i32>(Role::out, p), nodeorder = c.add<i32>(Role::out, p);
  auto leaflist = c.add<i32>(Role::out, count(r, p));
  auto part = c.add<i32>(Role::out, count(p, p)), partord = c.add<i32>(Role::out, count(p, p)),
       clusord = c.add<i32>(Role::out, count(p, p));
  auto member = c.add<i32>(Role::out, count(p, r));
  auto comp = c.add<double>(Role::out, count(n, s));
  auto vcov = c.add<double>(Role::out, count(p, s)), vload = c.add<double>(Role::out, count(p, s));
  auto ccov = c.add<double>(Role::out, count(s, s)), ccor = c.add<double>(Role::out, count(s, s));
  auto eps = c.scalar<double>(Role::in, src.one_in(2) ? 1e-12 : src.real());
  auto maxiter = c.scalar<i32>(Role::in, src.in(-1, 60));
  auto ierr = c.add<i32>(Role::out, 1);
  c.arm();
  mirvoldane_(an.get(), ap.get(), ar.get(), as.get(), x.get(), nullptr, z.get(), mean.get(),
              var.get(), cov.get(), cor.get(), merge.get(), nodes.get(), coef.get(), weight.get(),
              tot.get(), leaforder.get(), nodeorder.get(), leaflist.get(), part.get(),
              partord.get(), clusord.get(), member.get(), comp.get(), vcov.get(), vload.get(),
              ccov.get(), ccor.get(), eps.get(), maxiter.get(), ierr.get());
  const bool refused = n < 1 || p < 2 || r != 2 * p - 1 || s != 2 * p - 2;
  // Three outcomes: 2 for refused sizes, 1 when the analysis stops at a constant variable, 0 when
  // it runs through. The conditional covers the whole "0 or 1" part.
  require(refused ? ierr(1) == 2 : ierr(1) == 0 || ierr(1) == 1);
  if (refused) {
    require(z.unchanged() && mean.unchanged() && var.unchanged() && cov.unchanged() &&
            cor.unchanged());
  }
  // With status 1 the standardised data, means, variances and matrices before merge may have been
  // written, so only the arrays from merge on are held to their snapshot.
  if (refused || ierr(1) == 1) {
    require(merge.unchanged() && nodes.unchanged() && coef.unchanged() && weight.unchanged() &&
            tot.unchanged() && leaforder.unchanged() && nodeorder.unchanged() &&
            leaflist.unchanged() && part.unchanged() && partord.unchanged() &&
            clusord.unchanged() && member.unchanged() && comp.unchanged() && vcov.unchanged() &&
            vload.unchanged() && ccov.unchanged() && ccor.unchanged());
  } else {
    require(ierr(1) == 0 && nodeorder.same(static_cast<std::size_t>(p)));
  }
  // Even a refused call writes ierr, so the rule that nothing changes cannot be applied to all
  // buffers; the two blocks above compare the others instead.
  c.check(false);
}

// Runs under the given SIMD path cap and thread count, from the same input.
std::vector<unsigned char> run(void (*routine)(Source&), const std::uint8_t* data, std::size_t size,
                               const char* isa, const char* threads) {
  // Path and thread count reach the library through the environment, so both are set before the
  // routine is called, replacing the values left by the previous run.
  setenv("MIRVOLDANE_ISA", isa, 1);
  setenv("MIRVOLDANE_NUM_THREADS", threads, 1);
  std::vector<unsigned char> results;
  Call::results = &results;
  // A fresh Source starts at the first byte again, so both runs draw identical arguments.
  Source src(data, size);
  routine(src);
  // Cleared because the pointer would otherwise outlive the local vector it refers to.
  Call::results = nullptr;
  return results;
}

}  // namespace

// Every call runs twice: on the baseline path with one thread and on the
// widest path this CPU has with three. Both must pass every check and give
// the same bits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  using Fn = void (*)(Source&);
  static constexpr Fn routines[16] = {
      fuzz_varcov,   fuzz_nipals,  fuzz_arret,       fuzz_qualvar,    fuzz_distance,
      fuzz_recalculcov1, fuzz_recalculcov2, fuzz_classecont, fuzz_agrega5, fuzz_varrep,
      fuzz_baumrid,  fuzz_coupure, fuzz_dipole,      fuzz_nudynstart2, fuzz_tablo_init,
      fuzz_mirvoldane};
  // The first byte selects the routine by its position in the table, so reordering the table
  // changes what a stored input tests. The remaining bytes, possibly none, supply the arguments.
  const Fn routine = routines[data[0] % 16];
  const auto narrow = run(routine, data + 1, size - 1, "baseline", "1");
  const auto wide = run(routine, data + 1, size - 1, "avx512", "3");
  // Compares lengths and bytes of all arrays of the call, with NaNs already made equal by
  // append_to; 0.0 and -0.0 count as different.
  require(narrow == wide);
  return 0;
}
