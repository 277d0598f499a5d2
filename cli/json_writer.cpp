/*
 * Turns an analysis into a JSON document of two parts: a tree held in memory, and a list of
 * deferred writers for large matrices and objects keyed by variable name. results_json leaves a
 * null in the tree where a deferred value belongs and records its JSON pointer.
 * JsonDocument::write then walks the tree, and write_node calls the deferred writer in place of
 * that null. The text passes through a JsonSink, which buffers it for a FILE. Deferred writers
 * hold references to the results, so these must stay alive and unchanged until the document has
 * been written.
 */
#include "json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "csv_reader.hpp"
#include "hierarchy.hpp"
#include "summary_writers.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

using Json = nlohmann::ordered_json;

// JSON has no infinities or not-a-numbers: they are written as null.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

void indent_to(JsonSink& sink, int indent) {
  static constexpr char kSpaces[] =
      "                                                                ";
  // One turn writes at most 64 blanks, so an indent of 70 takes two: 64, then 6. An indent of 0
  // writes nothing.
  for (; indent > 0; indent -= 64)
    sink.raw(std::string_view(kSpaces, static_cast<std::size_t>(std::min(indent, 64))));
}

// A column-major rows x cols matrix as an array of rows, one row per line.
template <class T>
void write_rows(JsonSink& sink, const std::vector<T>& m, std::size_t rows, std::size_t cols,
                int indent) {
  // Without this, no rows would give an opening bracket and a closing one on separate lines,
  // unlike the "[]" that write_node gives for an empty array.
  if (rows == 0) {
    sink.raw("[]");
    return;
  }
  sink.raw("[\n");
  for (std::size_t i = 0; i < rows; ++i) {
    indent_to(sink, indent + 1);
    sink.raw("[");
    for (std::size_t j = 0; j < cols; ++j) {
      if (j > 0) sink.raw(",");
      if constexpr (std::is_floating_point_v<T>) {
        // Columns lie one after the other, so the step between neighbours in a row is rows: with 3
        // rows, row 1 and column 2 (both from 0) is element 1 + 2 * 3 = 7.
        sink.number(m[i + j * rows]);
      } else {
        sink.integer(m[i + j * rows]);
      }
    }
    sink.raw(i + 1 < rows ? "],\n" : "]\n");
  }
  indent_to(sink, indent);
  sink.raw("]");
}

// The deferred matrices by JSON pointer, and how deep the deepest lies:
// below that depth the walk keeps no pointer.
struct DeferredIndex {
  // The pointers lead into JsonDocument::deferred, so that vector must not grow while the index is
  // in use.
  std::map<std::string, const JsonDocument::Deferred*> by_pointer;
  std::size_t depth = 0;
};

// Writes v and what lies under it, depth first. path is one buffer shared by the whole recursion:
// each level appends its own step and cuts it off again, so on return it is as the caller left it.
// depth is the number of steps from the root, and indent may start elsewhere.
void write_node(JsonSink& sink, const Json& v, int indent, std::string& path, std::size_t depth,
                const DeferredIndex& deferred) {
  // Below the deepest deferred pointer the path is no longer extended and still names an ancestor,
  // so it must not be looked up there.
  const bool tracked = depth <= deferred.depth;
  if (tracked) {
    // The lookup comes before the value's type is considered, because the tree holds just a null
    // at a deferred place.
    const auto it = deferred.by_pointer.find(path);
    if (it != deferred.by_pointer.end()) {
      it->second->write(sink, indent);
      return;
    }
  }
  if (v.is_object() || v.is_array()) {
    if (v.empty()) {
      sink.raw(v.is_object() ? "{}" : "[]");
      return;
    }
    sink.raw(v.is_object() ? "{\n" : "[\n");
    std::size_t i = 0;
    for (auto item = v.begin(); item != v.end(); ++item, ++i) {
      indent_to(sink, indent + 1);
      const std::size_t length = path.size();
      if (v.is_object()) {
        sink.string(item.key());
        sink.raw(": ");
      }
      // A step is added only if the child can still match. For "/internal_nodes/0/split_side" the
      // depth is 3, so steps are added at depths 0, 1 and 2, and a matrix row or long list deeper
      // down costs no string work.
      if (tracked && depth < deferred.depth) {
        path += '/';
        path += v.is_object() ? item.key() : std::to_string(i);
      }
      write_node(sink, item.value(), indent + 1, path, depth + 1, deferred);
      // Cutting back to the saved length restores the parent's path for the next sibling; it does
      // nothing when no step was added.
      path.resize(length);
      sink.raw(i + 1 < v.size() ? ",\n" : "\n");
    }
    indent_to(sink, indent);
    sink.raw(v.is_object() ? "}" : "]");
    return;
  }
  // Just scalars get here. JsonSink::value sends containers back to write_node, so the two call
  // each other without looping.
  sink.value(v, indent);
}

// {"name": value, ...} for the variables listed, one per line.
template <class ValueOf>
void write_named(JsonSink& sink, const std::vector<std::string>& names,
                 const std::vector<std::int32_t>& variables, ValueOf value_of, int indent) {
  // The variables are 1-based numbers. value_of receives the number itself, not its position in
  // the list, so a subset such as 2, 5 still reads the right entries.
  if (variables.empty()) {
    sink.raw("{}");
    return;
  }
  sink.raw("{\n");
  for (std::size_t i = 0; i < variables.size(); ++i) {
    indent_to(sink, indent + 1);
    sink.string(names[static_cast<std::size_t>(variables[i] - 1)]);
    sink.raw(": ");
    sink.integer(value_of(variables[i]));
    sink.raw(i + 1 < variables.size() ? ",\n" : "\n");
  }
  indent_to(sink, indent);
  sink.raw("}");
}

}  // namespace

void JsonSink::number(double v) {
  if (!std::isfinite(v)) {
    raw("null");
    return;
  }
  char buf[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // whatever the locale. The longest such text has 24 characters, so the buffer holds it and the
  // error code needs no check.
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  raw(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void JsonSink::integer(long long v) {
  // The longest 64-bit value takes 20 characters with its sign.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  raw(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void JsonSink::string(std::string_view s) {
  // Declared outside the if because s may become a view of it and is read until the end of the
  // method.
  std::string recoded;
  // JSON text must be UTF-8, so other bytes are taken as Windows-1252 and recoded before quoting.
  if (!is_utf8(s)) {
    recoded = windows_1252_to_utf8(s);
    s = recoded;
  }
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          constexpr char kDigits[] = "0123456789abcdef";
          out += "\\u00";
          out += kDigits[(c >> 4) & 0xF];
          out += kDigits[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  raw(out);
}

void JsonSink::value(const Json& v, int indent) {
  switch (v.type()) {
    case Json::value_t::null:
      raw("null");
      break;
    case Json::value_t::boolean:
      raw(v.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::number_integer:
      integer(v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      integer(static_cast<long long>(v.get<std::uint64_t>()));
      break;
    case Json::value_t::number_float:
      number(v.get<double>());
      break;
    case Json::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    // An object or array given directly to the sink is walked with an empty index, so nothing in
    // it is deferred, and its lines are indented from the caller's level.
    default: {
      std::string path;
      write_node(*this, v, indent, path, 0, DeferredIndex{});
    }
  }
}

// A short write sets failed_ for good: later calls write nothing more and keep returning false, so
// checking the last flush is enough to learn of an earlier failure. The buffer is emptied in
// either case, so it does not keep growing after an error.
bool JsonSink::flush() {
  if (!buffer_.empty() && !failed_) {
    failed_ = std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size();
  }
  buffer_.clear();
  return !failed_;
}

// Builds the lookup of deferred writers, then walks the tree once. The depth of a pointer is its
// number of slashes, which matches the depth counted by write_node, where the root is 0:
// "/covariance/values" has depth 2.
void JsonDocument::write(JsonSink& sink) const {
  DeferredIndex index;
  for (const Deferred& d : deferred) {
    index.by_pointer.emplace(d.pointer, &d);
    index.depth = std::max<std::size_t>(
        index.depth, static_cast<std::size_t>(std::count(d.pointer.begin(), d.pointer.end(), '/')));
  }
  std::string path;
  write_node(sink, tree, 0, path, 0, index);
  sink.raw("\n");
}

std::string JsonDocument::text() const {
  char* data = nullptr;
  std::size_t size = 0;
  // The stream writes into memory that it allocates itself; data and size are dependable after a
  // flush or close, and the block is the caller's to free.
  std::FILE* memory = open_memstream(&data, &size);
  {
    // The inner block ends the sink's life before fclose, so the sink never outlives its stream.
    JsonSink sink(memory);
    write(sink);
  }
  std::fclose(memory);
  std::string out(data, size);
  std::free(data);
  return out;
}

// Builds one entry per internal node, p+1 to r. Its support list runs parallel to
// bootstrap.scales, one value per scale, and the fit's columns go in by the names in kFit. A fit
// value that is not finite becomes null, so the keys are the same for each node.
Json bootstrap_json(const Results& res, const Bootstrap& bootstrap) {
  // Columns of the fit's table, 1-based (mirvoldane_bootstrap.h).
  static constexpr std::pair<const char*, int> kFit[] = {
      {"bp", 1}, {"bp_se", 2}, {"au", 3},  {"au_se", 4}, {"bp_fit", 5}, {"bp_fit_se", 6},
      {"v", 7},  {"c", 8},     {"rss", 9}, {"df", 10},   {"fit_p", 11}};
  Json nodes = Json::array();
  for (std::int32_t c = res.p + 1; c <= res.r(); ++c) {
    Json support = Json::array();
    for (std::size_t s = 0; s < bootstrap.scales.size(); ++s)
      support.push_back(bootstrap.supported(c, s));
    Json node = {{"node", c},
                 {"size", res.merge_at(c, 3)},
                 {"support", std::move(support)},
                 {"flag", bootstrap.flag(c)}};
    for (const auto& [name, column] : kFit) node[name] = number(bootstrap.at(c, column));
    nodes.push_back(std::move(node));
  }
  return Json{{"replicates", bootstrap.replicates},
              {"seed", bootstrap.seed},
              {"scales", bootstrap.scales},
              {"valid", bootstrap.valid},
              {"nodes", std::move(nodes)}};
}

// Builds the tree at once but leaves large values to the deferred writers, which capture res and
// data.names by reference: both must outlive the returned document. The pointer of a deferred
// value must spell exactly the place where its null ends up in the tree; otherwise the null itself
// is written.
JsonDocument results_json(const DataSet& data, const Results& res, const Choice& choice,
                          const RunSettings& settings, const Bootstrap* bootstrap) {
  JsonDocument out;
  const bool full = settings.full_json;
  // A matrix whose values are written when the document is.
  auto matrix = [&out](const std::string& pointer, const auto& m, std::size_t rows,
                       std::size_t cols, const Json& row_labels, const Json& col_labels) {
    // m is captured by reference, so it has to be a member of the results and never a temporary.
    // The sizes are copied, since they are locals of this call.
    out.deferred.push_back(JsonDocument::Deferred{
        pointer + "/values",
        [&m, rows, cols](JsonSink& sink, int indent) { write_rows(sink, m, rows, cols, indent); }});
    return Json{{"rows", row_labels}, {"columns", col_labels}, {"values", nullptr}};
  };
  const std::int32_t n = res.n, p = res.p, r = res.r(), s = res.s();
  const auto& names = data.names;
  auto idx = [](std::int32_t v) { return static_cast<std::size_t>(v); };
  auto name_of = [&](std::int32_t v) { return names[idx(v - 1)]; };
  auto names_of = [&](const std::vector<std::int32_t>& leaves) {
    Json a = Json::array();
    for (std::int32_t v : leaves) a.push_back(name_of(v));
    return a;
  };
  auto per_variable = [&](const std::vector<double>& vals) {
    // The names are the keys here, so they must be distinct for each variable to keep an entry of
    // its own.
    Json o = Json::object();
    for (std::int32_t v = 1; v <= p; ++v) o[name_of(v)] = number(vals[idx(v - 1)]);
    return o;
  };

  Json doc;
  doc["input"] = {{"source", data.source},
                  {"rows", n},
                  {"variables", p},
                  {"row_lines", data.lines},
                  {"skipped_columns", data.skipped},
                  {"dropped_row_lines", data.dropped_lines},
                  {"notes", data.notes}};
  doc["settings"] = {{"eps", settings.eps}, {"maxiter", settings.maxiter}, {"json_full", full}};
  // Tells a reader of the short form which fields are absent on purpose. The list has to match the
  // blocks guarded by full below.
  if (!full) {
    doc["left_out"] = {
        {"fields",
         {"/covariance", "/correlation", "/internal_nodes/*/variables",
          "/internal_nodes/*/split_side", "/partitions", "/membership", "/components/covariance",
          "/components/correlation"}},
        {"why", "they grow with the square of the number of variables; --json-full writes them"}};
  }
  // With p = 5 the text says that merge 1 creates node 6, that nodes 6..9 are the clusters and
  // that node 9 is the root.
  doc["node_numbering"] =
      "Nodes 1.." + std::to_string(p) +
      " are the variables in the order of \"variables\"; merge i "
      "creates node " +
      std::to_string(p) + "+i, so nodes " + std::to_string(p + 1) + ".." + std::to_string(r) +
      " are the clusters in the order made and node " + std::to_string(r) +
      " (all variables) is the root. Not-a-number and infinite values are written as null.";
  doc["variables"] = names;

  // Descriptive statistics.
  const Json var_labels = names;
  doc["mean"] = per_variable(res.mean);
  // Only a table with columns analysed shifted (docs/offsets.md) says by how much.
  if (std::any_of(res.shift.begin(), res.shift.end(), [](double c) { return c != 0.0; })) {
    doc["shift"] = per_variable(res.shift);
  }
  doc["variance"] = per_variable(res.var);
  if (full) {
    doc["covariance"] = matrix("/covariance", res.cov, idx(p), idx(p), var_labels, var_labels);
    doc["correlation"] = matrix("/correlation", res.cor, idx(p), idx(p), var_labels, var_labels);
  }
  // Written in both forms, as it grows with rows times variables and not with the square of the
  // variables.
  doc["standardised"] = matrix("/standardised", res.z, idx(n), idx(p), data.row_labels, var_labels);

  // The hierarchy, one entry per node.
  Json leaves = Json::array();
  for (std::int32_t v = 1; v <= p; ++v) {
    leaves.push_back({{"node", v},
                      {"name", name_of(v)},
                      {"weight", number(res.weight_at(v, 1))},
                      {"weight_squared", number(res.weight_at(v, 2))}});
  }
  doc["leaves"] = std::move(leaves);
  Json internal = Json::array();
  for (std::int32_t c = p + 1; c <= r; ++c) {
    const std::int32_t a = res.merge_at(c, 1), b = res.merge_at(c, 2);
    Json node = {
        {"node", c},
        {"merge", c - p},
        {"first_child", a},
        {"first_child_label", node_label(names, p, a)},
        {"second_child", b},
        {"second_child_label", node_label(names, p, b)},
        {"leaf_count", res.merge_at(c, 3)},
        {"lambda1", number(res.nodes_at(c, 1))},
        {"lambda2_loss", number(res.nodes_at(c, 2))},
        {"pct_of_pair_lambda1", number(res.nodes_at(c, 3))},
        {"pct_of_pair_lambda2", number(res.nodes_at(c, 4))},
        {"pct_of_total_lambda1", number(res.nodes_at(c, 5))},
        {"pct_of_total_lambda2", number(res.nodes_at(c, 6))},
        {"cumulative_pct_of_total_lost", number(res.nodes_at(c, 7))},
        {"quality", number(res.nodes_at(c, 8))},
        {"lambda1_over_quality", number(res.nodes_at(c, 9))},
        {"coef_first_child", number(res.coef_at(c, 1))},
        {"coef_second_child", number(res.coef_at(c, 2))},
        {"weight", number(res.weight_at(c, 1))},
        {"weight_squared", number(res.weight_at(c, 2))},
    };
    if (full) {
      std::vector<std::int32_t> under;
      // The leaf list ends at the first zero. The root has p leaves and no zero, so the bound on j
      // ends its list.
      for (std::int32_t j = 1; j <= p && res.leaflist_at(c, j) != 0; ++j)
        under.push_back(res.leaflist_at(c, j));
      // Objects of p names are written straight from the results.
      out.deferred.push_back(JsonDocument::Deferred{
          "/internal_nodes/" + std::to_string(c - p - 1) + "/split_side",
          [&res, &names, under, c](JsonSink& sink, int indent) {
            // under and c are captured by copy because they belong to one turn of the loop and the
            // writer runs long after it. The pointer counts entries from 0: with p = 5, node 8 is
            // "/internal_nodes/2/split_side".
            write_named(
                sink, names, under, [&](std::int32_t v) { return res.member_at(v, c); }, indent);
          }});
      // Where they stood before: after the leaf count, and last.
      Json ordered = Json::object();
      // An ordered object keeps the order of insertion and has no simple insert in the middle, so
      // the node is rebuilt to place "variables" right after "leaf_count". Moving a value leaves
      // its key intact for the test that follows.
      for (auto it = node.begin(); it != node.end(); ++it) {
        ordered[it.key()] = std::move(it.value());
        if (it.key() == "leaf_count") ordered["variables"] = names_of(under);
      }
      // The null has to be there: the walk visits just the keys in the tree, so a deferred writer
      // without one would never run.
      ordered["split_side"] = nullptr;
      node = std::move(ordered);
    }
    // Entries must be added in node order, since the deferred pointers above rely on node c
    // standing at index c - p - 1.
    internal.push_back(std::move(node));
  }
  doc["internal_nodes"] = std::move(internal);
  doc["variance_totals"] = {{"lost_by_merges", number(res.tot[0])},
                            {"root_lambda1", number(res.tot[1])},
                            {"trace", number(res.tot[2])}};

  // Walk order and partitions.
  std::vector<std::int32_t> lo(res.leaforder.begin(), res.leaforder.end());
  // p variables are joined by p - 1 merges, so that many entries of the order are taken.
  std::vector<std::int32_t> no(res.nodeorder.begin(), res.nodeorder.begin() + (p - 1));
  doc["walk_order"] = {{"leaves", names_of(lo)}, {"leaf_nodes", lo}, {"internal_nodes", no}};
  if (full) {
    // Each of the p partition writers needs the full list 1..p. Sharing one copy avoids p copies
    // of p numbers, and the shared pointer keeps it alive after this function returns.
    auto all = std::make_shared<std::vector<std::int32_t>>(idx(p));  // shared by the writers below
    for (std::int32_t v = 1; v <= p; ++v) (*all)[idx(v - 1)] = v;
    Json partitions = Json::array();
    // Column c is the state after c - 1 merges: with p = 5, column 1 has five clusters and column
    // 5 has one.
    for (std::int32_t c = 1; c <= p; ++c) {
      out.deferred.push_back(JsonDocument::Deferred{
          "/partitions/" + std::to_string(c - 1) + "/cluster_of",
          [&res, &names, all, c](JsonSink& sink, int indent) {
            write_named(
                sink, names, *all, [&](std::int32_t v) { return res.part_at(v, c); }, indent);
          }});
      // walk has p entries, the cluster of each leaf in walk order, so a node repeats for each of
      // its leaves. listed names each cluster once and stops at the zero that ends the column's
      // list.
      std::vector<std::int32_t> walk, listed;
      for (std::int32_t j = 1; j <= p; ++j) walk.push_back(res.partord_at(j, c));
      for (std::int32_t j = 1; j <= p && res.clusord_at(j, c) != 0; ++j)
        listed.push_back(res.clusord_at(j, c));
      partitions.push_back({{"clusters", p - c + 1},
                            {"after_merges", c - 1},
                            {"cluster_of", nullptr},
                            {"cluster_of_in_walk_order", walk},
                            {"clusters_in_walk_order", listed}});
    }
    doc["partitions"] = std::move(partitions);
    Json node_numbers = Json::array();
    for (std::int32_t c = 1; c <= r; ++c) node_numbers.push_back(c);
    doc["membership"] = matrix("/membership", res.member, idx(p), idx(r), var_labels, node_numbers);
  }

  // Components: columns 2i-1 and 2i belong to node p+i.
  Json comp_cols = Json::array(), comp_labels = Json::array();
  for (std::int32_t col = 1; col <= s; ++col) {
    // The integer division pairs the columns: with p = 5, columns 3 and 4 both give 5 + 2 = node
    // 7, the odd one "latent" and the even one "contrast".
    const std::int32_t node = p + (col + 1) / 2;
    const char* kind = col % 2 == 1 ? "latent" : "contrast";
    comp_cols.push_back({{"column", col}, {"node", node}, {"kind", kind}});
    comp_labels.push_back(std::string(kind) + " " + std::to_string(node));
  }
  // The pointers given to matrix repeat the nesting built here, "/components" and then the key,
  // because matrix cannot see where its result is stored.
  doc["components"] = {
      {"columns", std::move(comp_cols)},
      {"scores",
       matrix("/components/scores", res.comp, idx(n), idx(s), data.row_labels, comp_labels)},
      {"variable_covariance", matrix("/components/variable_covariance", res.vcov, idx(p), idx(s),
                                     var_labels, comp_labels)},
      {"scaled_loadings",
       matrix("/components/scaled_loadings", res.vload, idx(p), idx(s), var_labels, comp_labels)},
  };
  // This has to follow the assignment above, which replaces the whole "components" object and
  // would drop keys added earlier.
  if (full) {
    doc["components"]["covariance"] =
        matrix("/components/covariance", res.ccov, idx(s), idx(s), comp_labels, comp_labels);
    doc["components"]["correlation"] =
        matrix("/components/correlation", res.ccor, idx(s), idx(s), comp_labels, comp_labels);
  }

  // The cut the report shows.
  Json chosen = Json::array();
  for (const Cluster& cl : clusters_of(res, choice.k)) {
    Json sides = Json::object();
    // sides runs parallel to variables, so one index serves both.
    for (std::size_t j = 0; j < cl.variables.size(); ++j)
      sides[name_of(cl.variables[j])] = cl.sides[j];
    chosen.push_back({{"node", cl.node},
                      {"variables", names_of(cl.variables)},
                      {"side", std::move(sides)},
                      {"quality", number(cl.quality)},
                      {"explained_share", number(cl.share)}});
  }
  doc["chosen_partition"] = {{"k", choice.k},
                             {"given", choice.given},
                             {"suggested_k", choice.rules.eigen},
                             {"suggested_jump_ratio", number(choice.suggestion.ratio)},
                             {"clusters", std::move(chosen)}};
  // How many clusters each rule keeps, and the rows around their picks.
  doc["k_rules"] = k_rules_json(choice.rules);
  // This block and the optional ones after it are left out when there is nothing to tell, so a
  // reader must test for the key and not expect an empty value.
  if (!choice.selected.empty()) doc["selected"] = names_of(choice.selected);
  if (!choice.scales.empty()) doc["scales"] = scales_json(names, choice.scales);
  if (choice.refined) {
    Json cluster_of = Json::object();
    // Here v counts from 0 and indexes names directly, unlike the 1-based variable numbers used
    // with name_of.
    for (std::size_t v = 0; v < choice.refined->cluster_of.size(); ++v)
      cluster_of[names[v]] = choice.refined->cluster_of[v];
    doc["refined"] = {{"moved", choice.refined->moved},
                      {"rounds", choice.refined->rounds},
                      {"cluster_of", std::move(cluster_of)}};
  }
  // The summaries of that cut, as docs/summaries.md defines them.
  doc["summary"] = partition_json(names, summarise_partition(res, choice.k));
  // A null pointer means no bootstrap to report, and the key is then absent.
  if (bootstrap != nullptr) doc["bootstrap"] = bootstrap_json(res, *bootstrap);
  // Moving the tree is harmless to the deferred writers: they find their places by pointer text
  // and hold no reference into doc.
  out.tree = std::move(doc);
  return out;
}

}  // namespace mvcli
