#include "svg_writer.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "dendrogram_layout.hpp"
#include "hierarchy.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

constexpr const char* kPalette[] = {"#1f6fb4", "#d1392b", "#2a9d3a", "#8e5bbf", "#e8820c",
                                    "#1ba3b8", "#8a5a44", "#d45c9e", "#9a9a1e", "#5c6b7a"};
constexpr const char* kAbove = "#9a9a9a";  // merges above the cut

std::string num(double v) { return fixed(v, 1); }

// A round step for about `count` axis ticks over [0, top].
double tick_step(double top, int count) {
  if (!(top > 0.0)) return 1.0;
  const double raw = top / count;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * mag) return m * mag;
  return 10.0 * mag;
}

}  // namespace

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : xml_allowed(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string render_svg(const DataSet& data, const Results& res, const Choice& choice) {
  const std::int32_t p = res.p, r = res.r(), k = choice.k;
  const auto& names = data.names;
  auto idx = [](std::int32_t v) { return static_cast<std::size_t>(v); };

  std::size_t longest = 4;
  for (const auto& nm : names) longest = std::max(longest, display_width(nm));
  const double row_h = 22.0, plot_w = 520.0;
  const double left = 24.0 + 7.2 * static_cast<double>(std::min<std::size_t>(longest, 40));
  const double top = 56.0, right_pad = 70.0, bottom_pad = 64.0;
  const double width = left + plot_w + right_pad;
  const double height = top + row_h * p + bottom_pad;

  const DendrogramLayout layout = layout_dendrogram(res);
  const double scale_top = layout.top > 0.0 ? layout.top : 1.0;
  std::vector<double> x(idx(r + 1), left), y(idx(r + 1), 0.0);
  for (std::int32_t v = 1; v <= p; ++v) y[idx(v)] = top + row_h * layout.walk_position[idx(v)] + row_h / 2;
  for (std::int32_t c = p + 1; c <= r; ++c) {
    const double h = std::isfinite(layout.height_of(c)) ? std::max(layout.height_of(c), 0.0) : 0.0;
    x[idx(c)] = left + plot_w * h / scale_top;
    if (layout.is_drawable(c)) y[idx(c)] = (y[idx(res.merge_at(c, 1))] + y[idx(res.merge_at(c, 2))]) / 2;
  }

  // Colour of every node: its cluster's below the cut, grey above.
  std::vector<std::string> colour(idx(r + 1), kAbove);
  const auto clusters = clusters_of(res, k);
  std::vector<std::int32_t> cluster_of(idx(p + 1), 0);
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    for (std::int32_t v : clusters[i].variables) cluster_of[idx(v)] = static_cast<std::int32_t>(i);
  }
  for (std::int32_t v = 1; v <= p; ++v) colour[idx(v)] = kPalette[idx(cluster_of[idx(v)]) % 10];
  for (std::int32_t c = p + 1; c <= 2 * p - k; ++c) colour[idx(c)] = colour[idx(res.merge_at(c, 1))];

  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(width) << "\" height=\""
      << num(height) << "\" viewBox=\"0 0 " << num(width) << " " << num(height)
      << "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"13\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text class=\"title\" x=\"12\" y=\"22\" font-size=\"15\" font-weight=\"bold\">"
      << xml_escape(data.source + ": " + std::to_string(p) + " variables, " +
                    std::to_string(data.n) + " rows")
      << "</text>\n"
      << "<text x=\"12\" y=\"40\" font-size=\"11\" fill=\"#555\">"
      << xml_escape("cut into " + std::to_string(k) + (k == 1 ? " cluster" : " clusters") +
                    "; numbers at merges: variance lost by the merge")
      << "</text>\n";

  // Links, one elbow per merge: child, up to the merge height, other child.
  out << "<g fill=\"none\" stroke-width=\"2\" stroke-linecap=\"square\">\n";
  for (std::int32_t c = p + 1; c <= r; ++c) {
    if (!layout.is_drawable(c)) continue;
    const std::int32_t a = res.merge_at(c, 1), b = res.merge_at(c, 2);
    out << "<path class=\"link\" stroke=\"" << colour[idx(c)] << "\" d=\"M" << num(x[idx(a)]) << ","
        << num(y[idx(a)]) << " H" << num(x[idx(c)]) << " V" << num(y[idx(b)]) << " H"
        << num(x[idx(b)]) << "\"/>\n";
  }
  out << "<path stroke=\"" << kAbove << "\" d=\"M" << num(x[idx(r)]) << "," << num(y[idx(r)])
      << " h12\"/>\n</g>\n";

  // Merge losses beside each junction.
  out << "<g font-size=\"10\" fill=\"#444\">\n";
  for (std::int32_t c = p + 1; c <= r; ++c) {
    out << "<text class=\"loss\" x=\"" << num(x[idx(c)] + 4) << "\" y=\"" << num(y[idx(c)] - 4)
        << "\">" << fixed(res.nodes_at(c, 2), 3) << "</text>\n";
  }
  out << "</g>\n";

  // Leaf labels in their cluster's colour.
  out << "<g text-anchor=\"end\" dominant-baseline=\"middle\">\n";
  for (std::int32_t v = 1; v <= p; ++v) {
    out << "<text class=\"leaf\" x=\"" << num(left - 8) << "\" y=\"" << num(y[idx(v)])
        << "\" fill=\"" << colour[idx(v)] << "\">" << xml_escape(names[idx(v - 1)]) << "</text>\n";
  }
  out << "</g>\n";

  // The cut: halfway between the last merge kept and the first undone.
  if (k > 1) {
    const double lo = k == p ? left : x[idx(2 * p - k)];
    const double cx = (lo + x[idx(2 * p - k + 1)]) / 2;
    out << "<line class=\"cut\" x1=\"" << num(cx) << "\" y1=\"" << num(top - 6) << "\" x2=\""
        << num(cx) << "\" y2=\"" << num(top + row_h * p + 6)
        << "\" stroke=\"#c00\" stroke-width=\"1.2\" stroke-dasharray=\"5,4\"/>\n";
  }

  // Axis: cumulative share of the total variance lost.
  const double axis_y = top + row_h * p + 14;
  out << "<g class=\"axis\" font-size=\"11\" fill=\"#333\" stroke=\"#333\">\n"
      << "<line x1=\"" << num(left) << "\" y1=\"" << num(axis_y) << "\" x2=\"" << num(left + plot_w)
      << "\" y2=\"" << num(axis_y) << "\"/>\n";
  const double step = tick_step(scale_top, 5);
  for (double t = 0.0; t <= scale_top * (1 + 1e-9); t += step) {
    const double tx = left + plot_w * t / scale_top;
    out << "<line x1=\"" << num(tx) << "\" y1=\"" << num(axis_y) << "\" x2=\"" << num(tx)
        << "\" y2=\"" << num(axis_y + 5) << "\"/>\n"
        << "<text x=\"" << num(tx) << "\" y=\"" << num(axis_y + 18)
        << "\" text-anchor=\"middle\" stroke=\"none\">" << significant(t, 4) << "</text>\n";
  }
  out << "<text x=\"" << num(left + plot_w / 2) << "\" y=\"" << num(axis_y + 36)
      << "\" text-anchor=\"middle\" stroke=\"none\">cumulative % of the total variance lost "
         "by merges</text>\n</g>\n</svg>\n";
  return out.str();
}

}  // namespace mvcli
