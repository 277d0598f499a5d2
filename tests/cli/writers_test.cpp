// The JSON, CSV and SVG writers on a hand-made result.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "csv_writer.hpp"
#include "failure.hpp"
#include "handmade.hpp"
#include "hierarchy.hpp"
#include "json_writer.hpp"
#include "svg_writer.hpp"
#include "tool_support.hpp"

namespace mvcli {
namespace {

Choice choice_of(const Results& r, std::int32_t k) {
  Choice c;
  c.suggestion = suggest_clusters(r);
  c.k = k;
  c.given = true;
  return c;
}

TEST(JsonWriter, NamesEveryNodeAndPartition) {
  const Results r = test::handmade_results();
  // Dump and parse again, as a consumer reads it.
  const auto doc = nlohmann::json::parse(
      results_json(test::handmade_data(), r, choice_of(r, 3), RunSettings{1e-9, 50}).dump());
  EXPECT_EQ(doc["variables"], nlohmann::json({"a", "b", "c", "d"}));
  EXPECT_EQ(doc["settings"]["maxiter"], 50);

  const auto& node5 = doc["internal_nodes"][0];
  EXPECT_EQ(node5["node"], 5);
  EXPECT_EQ(node5["first_child_label"], "a");
  EXPECT_EQ(node5["second_child_label"], "c");
  EXPECT_EQ(node5["variables"], nlohmann::json({"a", "c"}));
  EXPECT_EQ(node5["split_side"], nlohmann::json({{"a", 2}, {"c", 1}}));
  EXPECT_EQ(node5["lambda2_loss"], 0.1);
  EXPECT_EQ(doc["internal_nodes"][2]["first_child_label"], "node 5");
  EXPECT_EQ(doc["internal_nodes"][2]["quality"], 2.9);

  const auto& three = doc["partitions"][1];  // after one merge
  EXPECT_EQ(three["clusters"], 3);
  EXPECT_EQ(three["cluster_of"], nlohmann::json({{"a", 5}, {"b", 2}, {"c", 5}, {"d", 4}}));
  EXPECT_EQ(three["cluster_of_in_walk_order"], nlohmann::json({5, 5, 2, 4}));
  EXPECT_EQ(three["clusters_in_walk_order"], nlohmann::json({5, 2, 4}));
  EXPECT_EQ(doc["walk_order"]["leaves"], nlohmann::json({"a", "c", "b", "d"}));
  EXPECT_EQ(doc["walk_order"]["internal_nodes"], nlohmann::json({5, 7, 6}));
  EXPECT_EQ(doc["membership"]["values"][2], nlohmann::json({0, 0, 2, 0, 1, 0, 1}));

  // Component columns 2i-1 and 2i belong to node p+i; a not-a-number is null.
  EXPECT_EQ(doc["components"]["columns"][3],
            nlohmann::json({{"column", 4}, {"node", 6}, {"kind", "contrast"}}));
  EXPECT_TRUE(doc["components"]["correlation"]["values"][1][0].is_null());
  EXPECT_EQ(doc["chosen_partition"]["suggested_k"], 2);
  EXPECT_EQ(doc["chosen_partition"]["clusters"][0]["explained_share"], 0.95);
}

TEST(SvgWriter, IsWellFormedWithOneEscapedLabelPerVariable) {
  const Results r = test::handmade_results();
  const DataSet d = test::handmade_data({"a&b", "<b>", "c \"q\"", "d'"});
  test::TempDir dir;
  const auto path = dir / "tree.svg";
  std::ofstream(path) << render_svg(d, r, choice_of(r, 2));
  const test::Run lint = test::run_command("xmllint", {"--noout", path.string()});
  EXPECT_EQ(lint.status, 0) << lint.err;
  const test::Run labels =
      test::run_command("xmllint", {"--xpath", "//*[local-name()='text'][@class='leaf']/text()", path.string()});
  EXPECT_EQ(labels.out, "a&amp;b\n&lt;b&gt;\nc \"q\"\nd'\n");
  const test::Run cut = test::run_command("xmllint", {"--xpath", "count(//*[@class='cut'])", path.string()});
  EXPECT_EQ(cut.out, "1\n");
  const test::Run links = test::run_command("xmllint", {"--xpath", "count(//*[@class='link'])", path.string()});
  EXPECT_EQ(links.out, "3\n");
}

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mpg", "mpg"}, {"a,b", "\"a,b\""}, {"say \"x\"", "\"say \"\"x\"\"\""},
      {"", "\"\""},   {" x", "\" x\""},   {"two\nlines", "\"two\nlines\""}, {"1.5e-07", "1.5e-07"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out) << in;
}

TEST(CsvWriter, WritesTheTablesAndRefusesAnUnwritableDirectory) {
  const Results r = test::handmade_results();
  test::TempDir dir;
  const auto files = write_csv_tables((dir / "out").string(), test::handmade_data(), r, choice_of(r, 2));
  EXPECT_EQ(files.size(), 10u);
  EXPECT_EQ(test::slurp(dir / "out" / "partitions.csv"),
            "\"\",k4,k3,k2,k1\na,1,5,5,7\nb,2,2,6,7\nc,3,5,5,7\nd,4,4,6,7\n");
  const std::string vars = test::slurp(dir / "out" / "variables.csv");
  EXPECT_EQ(vars.substr(0, vars.find('\n')),
            "node,name,mean,variance,weight,weight_squared,cluster_k2,cluster_node,side");
  EXPECT_NE(vars.find("\n3,c,0.5,3,0.30000000000000004,"), std::string::npos) << vars;
  EXPECT_NE(vars.find(",1,5,1\n"), std::string::npos) << vars;  // c: cluster 1, node 5, side 1

  std::ofstream(dir / "plain") << "x";
  try {
    write_csv_tables((dir / "plain").string(), test::handmade_data(), r, choice_of(r, 2));
    ADD_FAILURE() << "wrote into a file";
  } catch (const Failure& f) {
    EXPECT_EQ(f.status(), kUnwritable);
    EXPECT_NE(std::string(f.what()).find("cannot create the directory"), std::string::npos) << f.what();
  }
}

}  // namespace
}  // namespace mvcli
