// Runs the qcf-eval executable in batch mode and checks its answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// Writes one request per line to a temporary file, runs the program with that file as its input
// and returns the raw answer lines. A request must not contain a line break, or it would be read
// as two. Since the input is a file, the test only has to read, and neither side can block on a
// full pipe.
std::vector<std::string> RunBatchLines(const std::vector<std::string>& lines) {
  char path[] = "/tmp/qcfeval_e2e_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // mkstemp is needed only to create a file with a unique name; the stream below opens it again by
  // that name.
  close(fd);
  {
    std::ofstream in(path);
    for (const auto& l : lines) in << l << "\n";
  }
  std::string cmd = std::string(QCF_EVAL_PATH) + " --jsonl < " + path;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the program and returns its exit status. Zero is expected even for batches
  // with malformed requests, because those are reported in the answers.
  EXPECT_EQ(pclose(p), 0);
  std::remove(path);
  std::vector<std::string> answers;
  std::istringstream ss(out);
  for (std::string line; std::getline(ss, line);) answers.push_back(line);
  return answers;
}

// Parsing throws on a line that is not JSON, which fails the test. Long numbers lose digits here,
// so tests about digits use RunBatchLines.
std::vector<json> RunBatch(const std::vector<std::string>& lines) {
  std::vector<json> responses;
  for (const auto& line : RunBatchLines(lines)) responses.push_back(json::parse(line));
  return responses;
}

TEST(QcfEvalBatch, AnswersEveryRequestInOrder) {
  auto got = RunBatch({
      R"j({"expr": "x.port + 1", "vars": {"x": {"type": ["object", {"port": "number"}], "value": {"port": 80}}}})j",
      R"j(not json)j",
      R"j({"expr": "\"a\" + 1", "filename": "p.qcf"})j",
      R"j({"template": "user=${u}", "vars": {"u": {"type": "string", "value": "bob", "sensitive": true}}})j",
      R"j({"expr": "core::try(missing, \"fallback\")"})j",
      R"j({"expr": "upper(1)", "functions": "none"})j",
      R"j({"expr": "[for v in l: v * 2]", "vars": {"l": {"type": ["list", "number"], "unknown": true}}})j",
      R"j({"typeexpr": "object({port = optional(number, 80)})", "apply_defaults_to": {"type": ["object", {}], "value": {}}})j",
      R"j({"parse": "resource_policy \"a\" \"b\" {\n}\nx = 1\n", "filename": "f.policy.qcf"})j",
      R"j({"expr": "1", "vars": {"x": {"type": "nonsense", "value": 1}}})j",
  });
  // Answers are matched to requests by position alone, so a wrong count must end the test before
  // anything is indexed.
  ASSERT_EQ(got.size(), 10u);

  EXPECT_EQ(got[0]["type"], "number");
  EXPECT_EQ(got[0]["json"], 81);
  EXPECT_EQ(got[0]["diagnostics"], json::array());

  // A request that cannot be read gets "error". Faults in the expression itself are listed under
  // "diagnostics", as in the next answer.
  EXPECT_TRUE(got[1].contains("error"));

  ASSERT_EQ(got[2]["diagnostics"].size(), 1u);
  EXPECT_EQ(got[2]["diagnostics"][0]["summary"], "Invalid operand");
  // End columns are exclusive: 1-4 covers the three characters of the quoted "a", and 1-8 the
  // seven characters of the whole sum.
  EXPECT_EQ(got[2]["diagnostics"][0]["subject"], "p.qcf:1,1-4");
  EXPECT_EQ(got[2]["diagnostics"][0]["context"], "p.qcf:1,1-8");
  EXPECT_EQ(got[2]["type"], "number");
  EXPECT_FALSE(got[2].contains("json"));  // unknown results have no JSON form

  EXPECT_EQ(got[3]["json"], "user=bob");
  // One sensitive variable marks the whole rendered text, though the value itself is still written
  // out.
  EXPECT_EQ(got[3]["sensitive"], true);

  EXPECT_EQ(got[4]["json"], "fallback");

  EXPECT_EQ(got[5]["diagnostics"][0]["summary"], "Function calls not allowed");
  EXPECT_EQ(got[5]["type"], "dynamic");

  // An unknown list is not an error: the result has no known type yet, and there is nothing to
  // report.
  EXPECT_EQ(got[6]["type"], "dynamic");
  EXPECT_EQ(got[6]["diagnostics"], json::array());

  // The third element of the object type names its optional attributes. Applying the defaults to
  // an empty object then fills in port 80.
  EXPECT_EQ(got[7]["type"], json::parse(R"(["object", {"port": "number"}, ["port"]])"));
  EXPECT_EQ(got[7]["defaults_applied"]["json"], json::parse(R"({"port": 80})"));

  ASSERT_EQ(got[8]["blocks"].size(), 1u);
  EXPECT_EQ(got[8]["blocks"][0]["type"], "resource_policy");
  EXPECT_EQ(got[8]["blocks"][0]["labels"], json::parse(R"(["a", "b"])"));
  EXPECT_EQ(got[8]["attributes"], json::parse(R"(["x"])"));

  EXPECT_TRUE(got[9].contains("error"));
}

// Answers keep every digit of a number, as the value's JSON encoding writes
// it (a double would keep about 17).
TEST(QcfEvalBatch, JSONAnswersKeepEveryDigit) {
  auto got = RunBatchLines({
      R"j({"expr": "[123456789012345678901234567890 * 10, 0.1]"})j",
      R"j({"typeexpr": "object({n = optional(number, 98765432109876543210.25)})", "apply_defaults_to": {"type": ["object", {}], "value": {}}})j",
      R"j({"template": "${\"\\u0001raw-json\"}"})j",
  });
  ASSERT_EQ(got.size(), 3u);
  // Compared as raw text, because parsing the answer would turn the 31-digit product into a double
  // and hide lost digits.
  EXPECT_NE(got[0].find(R"("json":[1234567890123456789012345678900,0.1])"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find(R"("json":{"n":98765432109876543210.25})"), std::string::npos) << got[1];
  EXPECT_EQ(json::parse(got[2])["json"], "\u0001raw-json") << got[2];
}

// JSON-syntax values evaluate as expressions whose strings are templates, and
// a JSON file's top-level properties read as attributes.
TEST(QcfEvalBatch, JSONSyntaxRequests) {
  auto got = RunBatch({
      R"j({"json_expr": "{\"a\": \"${x}-1\", \"n\": 1.50}", "vars": {"x": {"type": "string", "value": "v"}}})j",
      R"j({"json_expr": "[1, }"})j",
      R"j({"parse": "{\"policy\": {}, \"input\": {\"x\": {}}}", "filename": "f.policy.json"})j",
  });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["json"], json::parse(R"({"a": "v-1", "n": 1.5})")) << got[0].dump();
  EXPECT_TRUE(got[0]["diagnostics"].empty()) << got[0].dump();
  // The request is valid JSON and only the text inside it is broken, so the fault appears as a
  // diagnostic and not as "error".
  ASSERT_FALSE(got[1]["diagnostics"].empty()) << got[1].dump();
  EXPECT_EQ(got[1]["diagnostics"][0]["severity"], "error");
  // The names come back sorted: the document has "policy" before "input".
  EXPECT_EQ(got[2]["attributes"], json::parse(R"(["input", "policy"])")) << got[2].dump();
  EXPECT_TRUE(got[2]["blocks"].empty());
}

}  // namespace

// Hostile requests get an error or a bounded answer, and the requests after
// them are still answered.
TEST(QcfEvalBatch, HostileRequestsAreBounded) {
  // The brackets are balanced, so depth is the one thing wrong with this value.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string manyErrors;
  for (int i = 0; i < 5000; i++) manyErrors += "x = = 1\n";
  // The third request goes through dump(), which escapes the line breaks in manyErrors; written
  // raw, they would split it into thousands of requests.
  auto got = RunBatch({
      R"j({"expr": "v", "vars": {"v": {"type": "dynamic", "value": )j" + deep + "}}}",
      R"j({"expr": "v", "vars": {"v": {"type": )j" + deep + R"j(, "value": 1}}})j",
      json({{"parse", manyErrors}}).dump(),
      R"j({"expr": "1 + 1"})j",
  });
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]["error"], "invalid JSON request: the request nests deeper than 264 levels");
  EXPECT_EQ(got[1]["error"], "invalid JSON request: the request nests deeper than 264 levels");
  // Diagnostics stop at the per-file limit with one final note.
  const json& diags = got[2]["diagnostics"];
  // 100 errors and the closing note, although the text has 5000 faulty lines.
  ASSERT_EQ(diags.size(), 101u);
  // In "x = = 1" the second equals sign stands in column 5.
  EXPECT_EQ(diags[0]["subject"], "<eval>:1,5-6");
  EXPECT_EQ(diags[100]["summary"], "Too many errors");
  EXPECT_EQ(got[3]["json"], 2);
}

// Work that loops multiply stops at the evaluation's budget with one error,
// in both syntaxes; each request has a budget of its own.
TEST(QcfEvalBatch, MultipliedWorkStopsAtTheBudget) {
  // The first request makes 1000000 characters per step, so step 135 passes 128 MiB, which is
  // 134217728 bytes. The second would build 1000 * 1000 * 1000 innermost elements, and the third
  // 1000000 pieces of 1000 characters each, far beyond the limits.
  auto got = RunBatch({
      R"j({"expr": "[for i in core::range(1000) : core::format(\"%01000000d\", i)]"})j",
      R"j({"expr": "[for a in core::range(1000): [for b in core::range(1000): [for c in core::range(1000): c]]]"})j",
      R"j({"json_expr": "{\"a\": \"%{for i in core::range(1000)}%{for j in core::range(1000)}${core::format(\\\"%01000d\\\", j)}%{endfor}%{endfor}\"}"})j",
      R"j({"expr": "core::length([for a in core::range(1000): [for b in core::range(500): b]])"})j",
  });
  ASSERT_EQ(got.size(), 4u);
  const std::string kBytes = "Evaluating this expression would produce more than 128 MiB of text";
  const std::string kElements = "Evaluating this expression would build more than 2097152 elements";
  const std::string want[] = {kBytes, kElements, kBytes};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const json& diags = got[i]["diagnostics"];
    // Exactly one error is expected: the enclosing loops must not each add their own.
    ASSERT_EQ(diags.size(), 1u) << got[i].dump();
    EXPECT_EQ(diags[0]["summary"], "Evaluation too costly");
    EXPECT_EQ(diags[0]["detail"].get<std::string>().substr(0, want[i].size()), want[i]);
  }
  // The inner lists hold 1000 * 500 = 500000 elements, which stays within the limit, and the
  // length counts the 1000 outer ones.
  EXPECT_EQ(got[3]["json"], 1000) << got[3].dump();
}
