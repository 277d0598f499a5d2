// The hierarchy in the formats other tools read: scipy's linkage matrix as
// CSV and a Newick tree. Heights come from node_heights (the cumulative
// merge loss by default, which never decreases, so every drawing tool
// accepts it); the first child is always drawn on the left, so the leaf
// order of a drawing is the walk order of the report.
#pragma once

#include <string>
#include <vector>

#include "bootstrap.hpp"
#include "results.hpp"
#include "summaries.hpp"

namespace mvcli {

// One line per merge, in the order made: first child - 1, second child - 1,
// height, number of variables under the node (ids 0-based: leaves 0..p-1,
// the node made by merge i is p-1+i). No header, so that
// numpy.loadtxt(FILE, delimiter=",") reads it as it stands.
std::string linkage_csv(const Results& res, HeightKind kind = HeightKind::kCumulative);

// "(first:len,second:len)" for every internal node, leaves by name, every
// branch as long as the height of its parent minus its own, ending in ";".
// With a bootstrap every internal node, the root too, is labelled with its
// AU as a whole percentage, "(first:len,second:len)95:len", where tree
// readers look for support values; a node whose AU is not defined has none.
std::string newick(const Results& res, const std::vector<std::string>& names,
                   HeightKind kind = HeightKind::kCumulative, const Bootstrap* bootstrap = nullptr);

// A leaf name as Newick allows it: unchanged when it holds only letters,
// digits, '_', '.' and '-'; otherwise in single quotes with inner quotes
// doubled and control characters written as escapes (see printable()).
std::string newick_name(const std::string& name);

}  // namespace mvcli
