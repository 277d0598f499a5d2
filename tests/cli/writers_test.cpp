// The JSON, CSV and SVG writers on a hand-made result.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "csv_writer.hpp"
#include "failure.hpp"
#include "handmade.hpp"
#include "hierarchy.hpp"
#include "html_writer.hpp"
#include "json_writer.hpp"
#include "svg_writer.hpp"
#include "tool_support.hpp"

namespace mvcli {
namespace {

// The rules run first and only then is k overwritten, so the result carries the k the caller
// forces beside what the rules suggested by themselves. The JSON test relies on this: it forces 3
// and still reads a suggested k of 1.
Choice choice_of(const Results& r, std::int32_t k) {
  Choice c = choose(r, 1e-12, 1000, KRule{});
  c.k = k;
  c.given = true;
  return c;
}

TEST(JsonWriter, NamesEveryNodeAndPartition) {
  const Results r = test::handmade_results();
  // Dump and parse again, as a consumer reads it.
  const auto doc = nlohmann::json::parse(
      results_json(test::handmade_data(), r, choice_of(r, 3), RunSettings{1e-9, 50, true}).text());
  // With four variables the internal nodes are 5, 6 and 7, and the zero-based array index i holds
  // node 5 + i.
  EXPECT_EQ(doc["variables"], nlohmann::json({"a", "b", "c", "d"}));
  EXPECT_EQ(doc["settings"]["maxiter"], 50);

  const auto& node5 = doc["internal_nodes"][0];
  EXPECT_EQ(node5["node"], 5);
  EXPECT_EQ(node5["first_child_label"], "a");
  EXPECT_EQ(node5["second_child_label"], "c");
  EXPECT_EQ(node5["variables"], nlohmann::json({"a", "c"}));
  EXPECT_EQ(node5["split_side"], nlohmann::json({{"a", 2}, {"c", 1}}));
  // Compared without a tolerance, so the number as printed has to read back as the same double.
  EXPECT_EQ(node5["lambda2_loss"], 0.1);
  EXPECT_EQ(doc["internal_nodes"][2]["first_child_label"], "node 5");
  EXPECT_EQ(doc["internal_nodes"][2]["quality"], 2.9);

  // Partitions run from p clusters downwards, so index 1 is the state after node 5 joined a and c:
  // a and c carry 5, while b and d still stand alone as 2 and 4. In walk order a, c, b, d that
  // reads 5, 5, 2, 4, and dropping the repeat gives 5, 2, 4.
  const auto& three = doc["partitions"][1];  // after one merge
  EXPECT_EQ(three["clusters"], 3);
  EXPECT_EQ(three["cluster_of"], nlohmann::json({{"a", 5}, {"b", 2}, {"c", 5}, {"d", 4}}));
  EXPECT_EQ(three["cluster_of_in_walk_order"], nlohmann::json({5, 5, 2, 4}));
  EXPECT_EQ(three["clusters_in_walk_order"], nlohmann::json({5, 2, 4}));
  EXPECT_EQ(doc["walk_order"]["leaves"], nlohmann::json({"a", "c", "b", "d"}));
  EXPECT_EQ(doc["walk_order"]["internal_nodes"], nlohmann::json({5, 7, 6}));
  // Row 2 is variable c, with one entry per node 1 to 7. It has side 2 in its own leaf 3, side 1
  // in nodes 5 and 7, and 0 in the nodes that do not contain it.
  EXPECT_EQ(doc["membership"]["values"][2], nlohmann::json({0, 0, 2, 0, 1, 0, 1}));

  // Component columns 2i-1 and 2i belong to node p+i; a not-a-number is null.
  EXPECT_EQ(doc["components"]["columns"][3],
            nlohmann::json({{"column", 4}, {"node", 6}, {"kind", "contrast"}}));
  EXPECT_TRUE(doc["components"]["correlation"]["values"][1][0].is_null());
  // Every correlation is 0.25, so every cluster's second eigenvalue is 0.75:
  // the second-eigenvalue rule keeps one cluster, the jump rule two.
  EXPECT_EQ(doc["chosen_partition"]["suggested_k"], 1);
  EXPECT_EQ(doc["k_rules"]["jump"], 2);
  EXPECT_NEAR(doc["k_rules"]["rows"][0]["largest_second_eigenvalue"].get<double>(), 0.75, 1e-12);
  EXPECT_EQ(doc["chosen_partition"]["clusters"][0]["explained_share"], 0.95);
}

// By default the matrices that grow with p squared stay out, and the
// document says which; everything else is the same as in the full document.
TEST(JsonWriter, LeavesOutTheSquareMatricesUnlessAskedFor) {
  const Results r = test::handmade_results();
  // The two documents differ in this one setting alone, so a difference in the content comes from
  // it.
  auto parsed = [&](bool full) {
    return nlohmann::json::parse(
        results_json(test::handmade_data(), r, choice_of(r, 3), RunSettings{1e-9, 50, full})
            .text());
  };
  const auto brief = parsed(false), full = parsed(true);
  std::vector<std::string> listed;
  for (const auto& f : brief["left_out"]["fields"]) listed.push_back(f.get<std::string>());
  // The order is part of the expectation, because the vectors are compared element by element.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"/covariance", "/correlation", "/internal_nodes/*/variables",
                                      "/internal_nodes/*/split_side", "/partitions", "/membership",
                                      "/components/covariance", "/components/correlation"}));
  EXPECT_FALSE(full.contains("left_out"));
  // Remove from the full document what the brief one leaves out: the rest is equal.
  auto trimmed = full;
  for (const auto& f : listed) {
    const auto star = f.find("/*/");
    if (star == std::string::npos) {
      const nlohmann::json::json_pointer ptr(f);
      trimmed[ptr.parent_pointer()].erase(ptr.back());
      continue;
    }
    for (auto& node : trimmed[nlohmann::json::json_pointer(f.substr(0, star))])
      node.erase(f.substr(star + 3));
  }
  // Erasing an absent key does nothing and reports no error, so a listed field that the full
  // document never had would slip through the loop above. This lookup catches it; the starred
  // entries are skipped because they are patterns and not pointers to one place.
  for (const auto& f : listed) {
    if (f.find('*') == std::string::npos) {
      EXPECT_TRUE(full.contains(nlohmann::json::json_pointer(f))) << f;
    }
  }
  // The list itself and the setting that switches it must differ between the two documents, so
  // both go before the comparison. The setting is checked separately below.
  auto rest = brief;
  rest.erase("left_out");
  rest["settings"].erase("json_full");
  trimmed["settings"].erase("json_full");
  EXPECT_EQ(rest, trimmed);
  EXPECT_EQ(brief["settings"]["json_full"], false);
}

TEST(SvgWriter, IsWellFormedWithOneEscapedLabelPerVariable) {
  const Results r = test::handmade_results();
  // The names hold the characters that have a meaning in XML: ampersand, angle brackets and both
  // kinds of quote.
  const DataSet d = test::handmade_data({"a&b", "<b>", "c \"q\"", "d'"});
  test::TempDir dir;
  const auto path = dir / "tree.svg";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before xmllint opens it.
  std::ofstream(path) << render_svg(d, r, choice_of(r, 2));
  // xmllint exits with a status other than zero when the file does not parse. The test needs the
  // program on the machine.
  const test::Run lint = test::run_command("xmllint", {"--noout", path.string()});
  EXPECT_EQ(lint.status, 0) << lint.err;
  const test::Run labels = test::run_command(
      "xmllint", {"--xpath", "//*[local-name()='text'][@class='leaf']/text()", path.string()});
  // XPath returns nodes in document order, so the labels are written in variable order and not in
  // the walk order a, c, b, d. Quotes need no escape inside element text, which is why they come
  // back bare.
  EXPECT_EQ(labels.out, "a&amp;b\n&lt;b&gt;\nc \"q\"\nd'\n");
  const test::Run cut =
      test::run_command("xmllint", {"--xpath", "count(//*[@class='cut'])", path.string()});
  EXPECT_EQ(cut.out, "1\n");
  const test::Run links =
      test::run_command("xmllint", {"--xpath", "count(//*[@class='link'])", path.string()});
  // Four leaves are joined by three merges, and each merge draws one link.
  EXPECT_EQ(links.out, "3\n");
}

// The report page: its data block is the JSON document less the blocks the
// page never reads, written so that no name ends the script; its
// correlations decode to the exact upper triangle; it loads nothing.
std::string between(const std::string& page, const std::string& open,
                    std::size_t* count = nullptr) {
  // The text returned follows the first occurrence of the opening tag and stops before the next
  // closing tag. Without an opening tag the result is empty, which a caller can tell apart from an
  // empty block by the count.
  const std::size_t from = page.find(open);
  if (count) *count = 0;
  for (std::size_t at = page.find(open); count && at != std::string::npos;
       at = page.find(open, at + 1))
    ++*count;
  if (from == std::string::npos) return "";
  const std::size_t start = from + open.size();
  return page.substr(start, page.find("</script>", start) - start);
}

std::vector<unsigned char> from_base64(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> out;
  // Only the low bits of the accumulator matter: at most 6 bits wait when the next 6 arrive, and
  // older ones shift out of the unsigned value harmlessly. For "QUI=" the values are 16, 20 and 8:
  // after two characters 1044 >> 4 gives 65, after the third 66824 >> 2 gives 66 in its low byte,
  // and the last 2 bits are dropped at the padding.
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    acc = acc << 6 | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(acc >> bits & 0xFF));
    }
  }
  return out;
}

TEST(HtmlWriter, EmbedsTheJsonDocumentAndTheExactCorrelations) {
  const Results r = test::handmade_results();
  // The first name tries to close the script and open another, the second holds the line separator
  // U+2028, the third opens an HTML comment. The second literal is split because a c straight
  // after \xA8 would be read as one more hexadecimal digit.
  const std::vector<std::string> names = {"a</script><script>x()</script>",
                                          "b\xE2\x80\xA8"
                                          "c",
                                          "<!--c", "d"};
  const DataSet d = test::handmade_data(names);
  const RunSettings settings{1e-9, 50, false};
  const std::string page = render_html(d, r, choice_of(r, 2), settings);

  std::size_t blocks = 0;
  const std::string data =
      between(page, "<script type=\"application/json\" id=\"mv-data\">", &blocks);
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(data.find('<'), std::string::npos);
  EXPECT_EQ(data.find("\xE2\x80\xA8"), std::string::npos);
  auto embedded = nlohmann::json::parse(data);
  EXPECT_EQ(embedded["variables"], nlohmann::json(names));
  auto whole = nlohmann::json::parse(results_json(d, r, choice_of(r, 2), settings).text());
  for (const char* key : {"standardised", "components"}) {
    EXPECT_FALSE(embedded.contains(key)) << key;
    whole.erase(key);
  }
  whole.erase("left_out");
  embedded.erase("left_out");
  EXPECT_EQ(embedded, whole);
  // The page holds as many scripts as the empty template: no name closed one.
  std::size_t closes = 0, template_closes = 0;
  // The search leaves off the final bracket because HTML also ends a script at a closing tag with
  // a space or slash after its name.
  for (std::size_t at = page.find("</script"); at != std::string::npos;
       at = page.find("</script", at + 1))
    ++closes;
  const std::string empty = fill_report_template("", "");
  for (std::size_t at = empty.find("</script"); at != std::string::npos;
       at = empty.find("</script", at + 1))
    ++template_closes;
  EXPECT_EQ(closes, template_closes);

  // Rows of the upper triangle follow one another with the diagonal included. For p = 4 that is 4
  // + 3 + 2 + 1 = 10 doubles, or 80 bytes.
  const auto bytes = from_base64(between(page, "<script type=\"text/plain\" id=\"mv-cor\">"));
  std::vector<double> upper;
  for (std::int32_t i = 1; i <= r.p; ++i)
    for (std::int32_t j = i; j <= r.p; ++j) upper.push_back(r.cor_at(i, j));
  // A mismatch has to stop the test here, since the comparison below reads this many bytes from
  // both buffers.
  ASSERT_EQ(bytes.size(), upper.size() * 8);
  EXPECT_EQ(std::memcmp(bytes.data(), upper.data(), bytes.size()), 0);

  // Nothing to fetch: no source, no stylesheet, no import, no font.
  for (const char* fetch :
       {"src=", "url(", "@import", "@font-face", "<link rel=\"stylesheet\"", "__MV_"})
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  // The first link on the page must be the data: address, which carries its own content and so
  // causes no request.
  EXPECT_EQ(page.find("href="), page.find("href=\"data:,\""));
}

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  // A field is quoted for a comma, a quote, a line break, a leading space or when it is empty, and
  // inner quotes are doubled. Plain numbers and words stay bare.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mpg", "mpg"},         {"a,b", "\"a,b\""}, {"say \"x\"", "\"say \"\"x\"\"\""},
      {"", "\"\""},           {" x", "\" x\""},   {"two\nlines", "\"two\nlines\""},
      {"1.5e-07", "1.5e-07"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out) << in;
}

TEST(CsvWriter, WritesTheTablesAndRefusesAnUnwritableDirectory) {
  const Results r = test::handmade_results();
  test::TempDir dir;
  // The subdirectory does not exist yet, so the writer has to create it.
  const auto files =
      write_csv_tables((dir / "out").string(), test::handmade_data(), r, choice_of(r, 2));
  EXPECT_EQ(files.size(), 10u);
  // Columns run from four clusters to one and hold node numbers: a goes 1, 5, 5, 7 because node 5
  // takes it first, node 6 joins only b and d, and node 7 takes everything.
  EXPECT_EQ(test::slurp(dir / "out" / "partitions.csv"),
            "\"\",k4,k3,k2,k1\na,1,5,5,7\nb,2,2,6,7\nc,3,5,5,7\nd,4,4,6,7\n");
  const std::string vars = test::slurp(dir / "out" / "variables.csv");
  EXPECT_EQ(vars.substr(0, vars.find('\n')),
            "node,name,mean,variance,weight,weight_squared,cluster_k2,cluster_node,side");
  // This weight is the double that 0.1 + 0.2 gives. Printing 0.3 would read back as a different
  // number, so all 17 digits are kept.
  EXPECT_NE(vars.find("\n3,c,0.5,3,0.30000000000000004,"), std::string::npos) << vars;
  EXPECT_NE(vars.find(",1,5,1\n"), std::string::npos) << vars;  // c: cluster 1, node 5, side 1

  // A plain file where the directory should be; its name carries an escape
  // sequence, which the message shows written out rather than sends.
  std::ofstream(dir / "plain\x1B[31m") << "x";
  try {
    write_csv_tables((dir / "plain\x1B[31m").string(), test::handmade_data(), r, choice_of(r, 2));
    // Reached only if the call returns instead of throwing; without it a silent success would pass
    // the test.
    ADD_FAILURE() << "wrote into a file";
  } catch (const Failure& f) {
    const std::string what = f.what();
    EXPECT_EQ(f.status(), kUnwritable);
    EXPECT_NE(what.find("cannot create the directory"), std::string::npos) << what;
    EXPECT_NE(what.find("plain\\x1B[31m"), std::string::npos) << what;
    EXPECT_EQ(what.find('\x1B'), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace mvcli
