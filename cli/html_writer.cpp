/*
 * Turns an analysis into one HTML page by filling a template with two texts: a reduced JSON
 * document and the correlation matrix in base64. render_html joins the stages: page_json builds
 * the document, its finished text is escaped, and the fill puts both texts into their slots. Only
 * the JSON needs escaping, since the base64 alphabet has no '<'.
 */
#include "html_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "report_template.hpp"

namespace mvcli {

JsonDocument page_json(const DataSet& data, const Results& res, const Choice& choice,
                       const RunSettings& settings) {
  RunSettings brief = settings;
  // A brief document has a left_out block, whose field list the loop below extends.
  brief.full_json = false;
  JsonDocument doc = results_json(data, res, choice, brief);
  static constexpr const char* kUnread[] = {"standardised", "components"};
  for (const char* key : kUnread) {
    doc.tree.erase(key);
    doc.tree["left_out"]["fields"].push_back(std::string("/") + key);
  }
  doc.tree["left_out"]["why"] =
      "they grow with the square of the number of variables or with the rows; the report reads "
      "none of them";
  // The walk would never reach a writer whose key is erased, so it is dropped too. The closing
  // slash keeps the match to whole keys.
  std::erase_if(doc.deferred, [](const JsonDocument::Deferred& d) {
    return std::any_of(std::begin(kUnread), std::end(kUnread), [&](const char* key) {
      return d.pointer.starts_with(std::string("/") + key + "/");
    });
  });
  return doc;
}

std::string script_safe_json(const std::string& json) {
  std::string out;
  out.reserve(json.size() + json.size() / 64);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // Both separators are three bytes in UTF-8, E2 80 A8 and E2 80 A9; the extra step of 2 skips
      // the rest of the character.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string correlation_base64(const Results& res) {
  static_assert(std::endian::native == std::endian::little, "the page reads little-endian doubles");
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::int32_t p = res.p;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2 * 8);
  for (std::int32_t i = 1; i <= p; ++i) {
    for (std::int32_t j = i; j <= p; ++j) {
      const double v = res.cor_at(i, j);
      char b[8];
      // Copying the bits keeps a not-a-number as it is, where the JSON would have null.
      std::memcpy(b, &v, 8);
      bytes.append(b, 8);
    }
  }
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char stop a byte of 0x80 or more from sign-extending over its
    // neighbours.
    const std::uint32_t w = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(w >> s) & 63];
  }
  // A tail of two bytes gives three letters and one '='; a single byte gives two and two. The last
  // bytes of 1.0, F0 3F, become "8D8=".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const std::uint32_t w =
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
        (two ? static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 : 0u);
    out += kAlphabet[(w >> 18) & 63];
    out += kAlphabet[(w >> 12) & 63];
    out += two ? kAlphabet[(w >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string fill_report_template(const std::string& json, const std::string& correlation) {
  const std::string_view page = kReportTemplate;
  // Both slots are located in the untouched template, so a variable named like a slot stays plain
  // data. The 11 and 10 below are the marker lengths.
  const std::size_t at_data = page.find("__MV_DATA__");
  const std::size_t at_cor = page.find("__MV_COR__", at_data);
  std::string out;
  out.reserve(page.size() + json.size() + correlation.size());
  out.append(page.substr(0, at_data));
  out.append(json);
  out.append(page.substr(at_data + 11, at_cor - at_data - 11));
  out.append(correlation);
  out.append(page.substr(at_cor + 10));
  return out;
}

std::string render_html(const DataSet& data, const Results& res, const Choice& choice,
                        const RunSettings& settings) {
  return fill_report_template(script_safe_json(page_json(data, res, choice, settings).text()),
                              correlation_base64(res));
}

}  // namespace mvcli
