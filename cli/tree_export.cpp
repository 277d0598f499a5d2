#include "tree_export.hpp"

#include <cmath>
#include <sstream>
#include <utility>

#include "text.hpp"

namespace mvcli {

std::string linkage_csv(const Results& res, HeightKind kind) {
  const std::vector<double> h = node_heights(res, kind);
  std::ostringstream out;
  for (std::int32_t node = res.p + 1; node <= res.r(); ++node) {
    out << res.merge_at(node, 1) - 1 << ',' << res.merge_at(node, 2) - 1 << ','
        << format_number(h[static_cast<std::size_t>(node)]) << ',' << res.merge_at(node, 3) << '\n';
  }
  return out.str();
}

std::string newick_name(const std::string& name) {
  bool plain = !name.empty();
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-';
    if (!ok) plain = false;
  }
  if (plain) return name;
  // Inside the quotes every character stands for itself, but control
  // characters would reach a terminal or a reader as commands: they are
  // written as the escapes messages use (\x1B, \t, \u0085).
  std::string out = "'";
  for (char c : printable(name)) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string newick(const Results& res, const std::vector<std::string>& names, HeightKind kind,
                   const Bootstrap* bootstrap) {
  const std::int32_t p = res.p, r = res.r();
  const std::vector<double> h = node_heights(res, kind);
  std::vector<std::int32_t> parent(static_cast<std::size_t>(r) + 1, 0);
  for (std::int32_t node = p + 1; node <= r; ++node) {
    for (int col : {1, 2}) {
      const std::int32_t child = res.merge_at(node, col);
      if (child >= 1 && child < node) parent[static_cast<std::size_t>(child)] = node;
    }
  }
  auto length = [&](std::int32_t node) {
    return format_number(h[static_cast<std::size_t>(parent[static_cast<std::size_t>(node)])] -
                         h[static_cast<std::size_t>(node)]);
  };

  // Depth first without recursion (a chain of merges is p deep): a node is
  // visited once to open it, and once more after each of its two children.
  std::ostringstream out;
  std::vector<std::pair<std::int32_t, int>> stack{{r, 0}};
  while (!stack.empty()) {
    auto& [node, step] = stack.back();
    if (node < 1 || node > r) {  // not a tree: nothing to write for it
      stack.pop_back();
      continue;
    }
    if (node <= p) {
      out << newick_name(names[static_cast<std::size_t>(node - 1)]) << ':' << length(node);
      stack.pop_back();
      continue;
    }
    if (step == 0) {
      out << '(';
      step = 1;
      const std::int32_t child = res.merge_at(node, 1);
      stack.emplace_back(child < node ? child : 0, 0);
    } else if (step == 1) {
      out << ',';
      step = 2;
      const std::int32_t child = res.merge_at(node, 2);
      stack.emplace_back(child < node ? child : 0, 0);
    } else {
      out << ')';
      if (bootstrap != nullptr && !std::isnan(bootstrap->au(node)))
        out << percent(bootstrap->au(node));
      if (node != r) out << ':' << length(node);
      stack.pop_back();
    }
  }
  out << ";\n";
  return out.str();
}

}  // namespace mvcli
