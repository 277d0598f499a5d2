#include "svg_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "dendrogram_layout.hpp"
#include "hierarchy.hpp"
#include "text.hpp"

namespace mvcli {
namespace {

constexpr const char* kPalette[] = {"#1f6fb4", "#d1392b", "#2a9d3a", "#8e5bbf", "#e8820c",
                                    "#1ba3b8", "#8a5a44", "#d45c9e", "#9a9a1e", "#5c6b7a"};
constexpr const char* kAbove = "#9a9a9a";  // merges above the cut

std::string num(double v) { return fixed(v, 1); }

// Advance widths of DejaVu Sans, the font the picture names first, in
// thousandths of an em, for the characters 32..255 (127..159 unused):
// measured glyph by glyph in headless Chromium with Debian's
// fonts-dejavu-core by scripts/measure_font.py, rounded up. Labels are
// sized from these, so that no name is clipped however wide its letters.
constexpr std::uint16_t kRegular[224] = {
    318, 401, 460, 838, 637, 951, 780, 275, 391, 391, 500, 838,  318, 361, 318,  337, 637,  637,
    637, 637, 637, 637, 637, 637, 637, 637, 337, 337, 838, 838,  838, 531, 1000, 685, 687,  699,
    771, 632, 576, 775, 752, 295, 295, 656, 558, 863, 749, 788,  604, 788, 695,  635, 611,  732,
    685, 989, 686, 611, 686, 391, 337, 391, 838, 500, 500, 613,  635, 550, 635,  616, 353,  635,
    634, 278, 278, 580, 278, 975, 634, 612, 635, 635, 412, 521,  393, 634, 592,  818, 592,  592,
    525, 637, 337, 637, 838, 0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    0,   0,    0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    0,   0,    0,
    0,   0,   318, 401, 637, 637, 637, 637, 337, 500, 500, 1000, 472, 612, 838,  0,   1000, 500,
    500, 838, 401, 401, 500, 637, 637, 318, 500, 401, 472, 612,  970, 970, 970,  531, 685,  685,
    685, 685, 685, 685, 975, 699, 632, 632, 632, 632, 295, 295,  295, 295, 775,  749, 788,  788,
    788, 788, 788, 838, 788, 732, 732, 732, 732, 611, 605, 630,  613, 613, 613,  613, 613,  613,
    982, 550, 616, 616, 616, 616, 278, 278, 278, 278, 612, 634,  612, 612, 612,  612, 612,  838,
    612, 634, 634, 634, 634, 592, 635, 592};
constexpr std::uint16_t kBold[224] = {
    349,  457, 521, 838, 696, 1002, 873,  307,  458, 458,  523, 838, 380,  416,  380,  366,
    696,  696, 696, 696, 696, 696,  696,  696,  696, 696,  400, 400, 838,  838,  838,  581,
    1000, 774, 763, 734, 831, 684,  684,  821,  837, 373,  373, 775, 638,  996,  837,  851,
    733,  851, 771, 721, 683, 813,  774,  1104, 771, 725,  726, 458, 366,  458,  838,  500,
    500,  675, 716, 593, 716, 679,  436,  716,  712, 343,  343, 666, 343,  1042, 712,  688,
    716,  716, 494, 596, 479, 712,  652,  924,  646, 652,  583, 712, 366,  712,  838,  0,
    0,    0,   0,   0,   0,   0,    0,    0,    0,   0,    0,   0,   0,    0,    0,    0,
    0,    0,   0,   0,   0,   0,    0,    0,    0,   0,    0,   0,   0,    0,    0,    0,
    349,  457, 696, 696, 637, 696,  366,  500,  500, 1000, 564, 646, 838,  0,    1000, 500,
    500,  838, 438, 438, 500, 736,  637,  380,  500, 438,  564, 646, 1036, 1036, 1036, 581,
    774,  774, 774, 774, 774, 774,  1085, 734,  684, 684,  684, 684, 373,  373,  373,  373,
    838,  837, 851, 851, 851, 851,  851,  838,  851, 813,  813, 813, 813,  725,  738,  720,
    675,  675, 675, 675, 675, 675,  1048, 593,  679, 679,  679, 679, 343,  343,  343,  343,
    688,  712, 688, 688, 688, 688,  688,  838,  688, 712,  712, 712, 712,  652,  716,  652};
// Characters beyond the table come from other fonts; wider than any glyph
// above, so a label of them is never short of room.
constexpr double kUnknownAdvance = 1100.0;

// Width of the text at the size, with room to spare: kerning only narrows a
// string, and another renderer may round each advance up.
double text_width(std::string_view utf8, double size, bool bold) {
  const std::uint16_t* table = bold ? kBold : kRegular;
  double em = 0.0;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
      if (i + 1 < utf8.size())
        code = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    }
    i += len;
    em += code >= 32 && code < 256 && table[code - 32] > 0 ? table[code - 32] : kUnknownAdvance;
  }
  return em * size / 1000.0 * 1.05 + 2.0;
}

// A round step for about `count` axis ticks over [0, top].
double tick_step(double top, int count) {
  if (!(top > 0.0)) return 1.0;
  const double raw = top / count;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * mag) return m * mag;
  return 10.0 * mag;
}

struct Box {
  double x0, y0, x1, y1;
  bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

constexpr double kSupportSize = 9.0;
constexpr const char* kSupportColour = "#555";
constexpr const char* kFlaggedColour = "#c25a00";  // a poor fit or none

// Where the AU | BP label of a merge goes: the first of four places beside
// its junction that no branch, other label or the picture's edge takes,
// tried in the order (1) above the upper child's branch, ending at the
// junction, (2) below the lower child's, (3) right of the junction below the
// branch to the parent, (4) above it. Nothing of the tree is drawn in the
// first two: the children's own branches end at the children, to the left.
// When all four are taken the label goes to (3), on the white halo every
// label has.
struct SupportLabel {
  double x, y;  // where the text starts, and its baseline
  Box box;
};

SupportLabel place_support(double x_node, double y_upper, double y_lower, double y_node, double w,
                           const std::vector<Box>& lines, const std::vector<Box>& taken,
                           const Box& room) {
  // Digits reach about 0.73 em above the baseline, '|' about 0.24 em below.
  const auto at = [&](double x, double baseline) {
    return SupportLabel{x, baseline, {x - 1, baseline - 7.0, x + w, baseline + 2.3}};
  };
  const SupportLabel candidates[] = {at(x_node - 3 - w, y_upper - 4.5),
                                     at(x_node - 3 - w, y_lower + 10.0),
                                     at(x_node + 4, y_node + 11.0), at(x_node + 4, y_node - 4.0)};
  for (const SupportLabel& c : candidates) {
    const bool inside =
        c.box.x0 >= room.x0 && c.box.x1 <= room.x1 && c.box.y0 >= room.y0 && c.box.y1 <= room.y1;
    const auto hits = [&](const Box& b) { return c.box.overlaps(b); };
    if (inside && std::none_of(lines.begin(), lines.end(), hits) &&
        std::none_of(taken.begin(), taken.end(), hits))
      return c;
  }
  return candidates[2];
}

}  // namespace

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : xml_allowed(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string render_svg(const DataSet& data, const Results& res, const Choice& choice,
                       const Bootstrap* bootstrap) {
  const std::int32_t p = res.p, r = res.r(), k = choice.k;
  const auto& names = data.names;
  auto idx = [](std::int32_t v) { return static_cast<std::size_t>(v); };

  // Names in full: the label column is as wide as the widest name, the
  // picture at least as wide as its title.
  double longest = 0.0;
  for (const auto& nm : names)
    longest = std::max(longest, text_width(xml_allowed(nm), 13.0, false));
  const std::string title =
      data.source + ": " + std::to_string(p) + " variables, " + std::to_string(data.n) + " rows";
  const std::string subtitle = "cut into " + std::to_string(k) +
                               (k == 1 ? " cluster" : " clusters") +
                               "; numbers at merges: variance lost by the merge";
  std::string legend;
  if (bootstrap != nullptr) {
    legend = "AU | BP (%) at every merge: bootstrap support from " +
             std::to_string(bootstrap->replicates) + " replicates at each of " +
             std::to_string(bootstrap->scales.size()) + " scales, seed " +
             std::to_string(bootstrap->seed) + "; orange: a poor fit or none (docs/bootstrap.md)";
  }
  const double row_h = 22.0, plot_w = 520.0;
  const double left = 16.0 + longest;
  const double top = 56.0, right_pad = 70.0, bottom_pad = legend.empty() ? 64.0 : 82.0;
  const double width =
      std::max({left + plot_w + right_pad, 24.0 + text_width(xml_allowed(title), 15.0, true),
                24.0 + text_width(subtitle, 11.0, false),
                legend.empty() ? 0.0 : 24.0 + text_width(legend, 11.0, false)});
  const double height = top + row_h * p + bottom_pad;

  const DendrogramLayout layout = layout_dendrogram(res);
  const double scale_top = layout.top > 0.0 ? layout.top : 1.0;
  std::vector<double> x(idx(r + 1), left), y(idx(r + 1), 0.0);
  for (std::int32_t v = 1; v <= p; ++v)
    y[idx(v)] = top + row_h * layout.walk_position[idx(v)] + row_h / 2;
  for (std::int32_t c = p + 1; c <= r; ++c) {
    const double h = std::isfinite(layout.height_of(c)) ? std::max(layout.height_of(c), 0.0) : 0.0;
    x[idx(c)] = left + plot_w * h / scale_top;
    if (layout.is_drawable(c))
      y[idx(c)] = (y[idx(res.merge_at(c, 1))] + y[idx(res.merge_at(c, 2))]) / 2;
  }

  // Colour of every node: its cluster's below the cut, grey above.
  std::vector<std::string> colour(idx(r + 1), kAbove);
  const auto clusters = clusters_of(res, k);
  std::vector<std::int32_t> cluster_of(idx(p + 1), 0);
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    for (std::int32_t v : clusters[i].variables) cluster_of[idx(v)] = static_cast<std::int32_t>(i);
  }
  for (std::int32_t v = 1; v <= p; ++v) colour[idx(v)] = kPalette[idx(cluster_of[idx(v)]) % 10];
  for (std::int32_t c = p + 1; c <= 2 * p - k; ++c)
    colour[idx(c)] = colour[idx(res.merge_at(c, 1))];

  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(width) << "\" height=\""
      << num(height) << "\" viewBox=\"0 0 " << num(width) << " " << num(height)
      << "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"13\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text class=\"title\" x=\"12\" y=\"22\" font-size=\"15\" font-weight=\"bold\">"
      << xml_escape(title) << "</text>\n"
      << "<text x=\"12\" y=\"40\" font-size=\"11\" fill=\"#555\">" << xml_escape(subtitle)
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

  // The cut: halfway between the last merge kept and the first undone;
  // drawn before the losses, whose halo it passes under.
  if (k > 1) {
    const double lo = k == p ? left : x[idx(2 * p - k)];
    const double cx = (lo + x[idx(2 * p - k + 1)]) / 2;
    out << "<line class=\"cut\" x1=\"" << num(cx) << "\" y1=\"" << num(top - 6) << "\" x2=\""
        << num(cx) << "\" y2=\"" << num(top + row_h * p + 6)
        << "\" stroke=\"#c00\" stroke-width=\"1.2\" stroke-dasharray=\"5,4\"/>\n";
  }

  // The support of every merge is placed first: it is never left out, and
  // the losses below make way for it.
  std::vector<Box> placed;
  std::ostringstream support;
  if (bootstrap != nullptr) {
    std::vector<Box> lines;  // every branch, as wide as it is drawn
    const auto line = [&](double x0, double y0, double x1, double y1) {
      lines.push_back(
          {std::min(x0, x1) - 1, std::min(y0, y1) - 1, std::max(x0, x1) + 1, std::max(y0, y1) + 1});
    };
    for (std::int32_t c = p + 1; c <= r; ++c) {
      if (!layout.is_drawable(c)) continue;
      const std::int32_t a = res.merge_at(c, 1), b = res.merge_at(c, 2);
      line(x[idx(a)], y[idx(a)], x[idx(c)], y[idx(a)]);
      line(x[idx(c)], y[idx(a)], x[idx(c)], y[idx(b)]);
      line(x[idx(c)], y[idx(b)], x[idx(b)], y[idx(b)]);
    }
    line(x[idx(r)], y[idx(r)], x[idx(r)] + 12, y[idx(r)]);
    if (k > 1) {
      const double lo = k == p ? left : x[idx(2 * p - k)];
      const double cx = (lo + x[idx(2 * p - k + 1)]) / 2;
      line(cx, top - 6, cx, top + row_h * p + 6);
    }
    const Box room{left - 6, top - 8, width - 2, top + row_h * p};
    support << "<g font-size=\"" << num(kSupportSize)
            << "\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">\n";
    for (std::int32_t c = r; c > p; --c) {
      if (!layout.is_drawable(c)) continue;
      const std::string label = percent(bootstrap->au(c)) + " | " + percent(bootstrap->bp(c));
      const double ya = y[idx(res.merge_at(c, 1))], yb = y[idx(res.merge_at(c, 2))];
      const SupportLabel at =
          place_support(x[idx(c)], std::min(ya, yb), std::max(ya, yb), y[idx(c)],
                        text_width(label, kSupportSize, false), lines, placed, room);
      placed.push_back(at.box);
      support << "<text class=\"support\" x=\"" << num(at.x) << "\" y=\"" << num(at.y)
              << "\" fill=\"" << (bootstrap->flag(c).empty() ? kSupportColour : kFlaggedColour)
              << "\">" << label << "</text>\n";
    }
    support << "</g>\n";
  }

  // Merge losses beside each junction, on a white halo so that no link
  // crosses them; from the root down, a loss whose box would overlap one
  // already placed, or leave the picture, is left out.
  out << "<g font-size=\"10\" fill=\"#444\" stroke=\"white\" stroke-width=\"3\" "
         "paint-order=\"stroke\">\n";
  for (std::int32_t c = r; c > p; --c) {
    const std::string loss = fixed(res.nodes_at(c, 2), 3);
    const Box b{x[idx(c)] + 3, y[idx(c)] - 4 - 10.0, x[idx(c)] + 4 + text_width(loss, 10.0, false),
                y[idx(c)] - 4 + 3.0};
    const bool clear =
        std::none_of(placed.begin(), placed.end(), [&](const Box& o) { return b.overlaps(o); });
    if (!clear || b.x1 > width - 2 || b.y0 < top - 8) continue;
    placed.push_back(b);
    out << "<text class=\"loss\" x=\"" << num(x[idx(c)] + 4) << "\" y=\"" << num(y[idx(c)] - 4)
        << "\">" << loss << "</text>\n";
  }
  out << "</g>\n" << support.str();

  // Leaf labels in their cluster's colour.
  out << "<g text-anchor=\"end\" dominant-baseline=\"middle\">\n";
  for (std::int32_t v = 1; v <= p; ++v) {
    out << "<text class=\"leaf\" x=\"" << num(left - 8) << "\" y=\"" << num(y[idx(v)])
        << "\" fill=\"" << colour[idx(v)] << "\">" << xml_escape(names[idx(v - 1)]) << "</text>\n";
  }
  out << "</g>\n";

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
         "by merges</text>\n</g>\n";
  if (!legend.empty()) {
    out << "<text class=\"legend\" x=\"12\" y=\"" << num(axis_y + 58)
        << "\" font-size=\"11\" fill=\"#555\">" << xml_escape(legend) << "</text>\n";
  }
  out << "</svg>\n";
  return out.str();
}

}  // namespace mvcli
