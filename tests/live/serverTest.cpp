// The live server in this process, called over HTTP as the page calls it:
// its pictures against the command line's, the faults it answers (and goes
// on after), access by token and Host, superseded passes, the parse of a
// pasted text and the attachments of a scene kept through edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "liveTesting.h"
#include "preview/live/elementIds.h"
#include "tests/preview/previewTesting.h"

namespace nqp::testing {
namespace {

const std::string kDefaultScene = NQ_EXAMPLES_DIR "/default.mi";
const std::string kAttachedScene = NQ_EXAMPLES_DIR "/attached.mi";

// Renders the scene once through the server and once with nqpreview, and compares the decoded
// pixels. The last pass must therefore hold the sum of all passes exactly: splitting 5 samples
// into several passes may not change a single byte against a run that is simply asked for 5.
TEST(LiveServer, TheFullCountGivesTheCommandLinesPixels) {
  live::SessionSetup options = liveSetup(kDefaultScene);
  options.stage.render.samplesPerPixel = 5;  // passes of 1, 1, 2 and 1 samples
  RunningServer server(options);
  const std::string served = server.finalPass();

  const ScratchDirectory scratch;
  const std::string file = (scratch.path() / "cli.png").string();
  // Size, sample count and shader library are spelled out because they have to equal the stage the
  // server renders. If the size liveSetup gives changes, -W and -H must change with it, or the
  // pixels cannot match.
  const CommandResult cli = runNqpreview({kDefaultScene, "-o", file, "-W", "48", "-H", "32", "-s",
                                          "5", "--library", NQ_SHADER_PATH, "-q"});
  ASSERT_EQ(cli.exitCode, 0) << cli.errors;
  const std::vector<unsigned char> pixels = pngPixels(served);
  // Two empty lists would compare equal, so the comparison below means something only once this
  // one is known to hold pixels.
  ASSERT_FALSE(pixels.empty());
  // Decoded pixels are compared, not the files, since two PNG files can differ in their encoding
  // and still show the same image. EXPECT_TRUE reports only that they differ, without printing the
  // bytes.
  EXPECT_TRUE(pixels == pngPixels(fileBytes(file)));
}

// A stale edit is answered 409 with a one-line error and the document as it
// is now, for the page to show what changed.
TEST(LiveServer, AStaleEditIsAConflictWithTheCurrentDocument) {
  RunningServer server(liveSetup(kDefaultScene));
  // This edit names revision 0, the current one, and moves the document to revision 1. The next
  // edit names revision 0 again and is stale for that reason alone: its depth of 3 is a value in
  // range.
  ASSERT_EQ(server.put("/api/document", {{"revision", 0}, {"stage", {{"depth", 2}}}}).first, 200);
  const Result stale =
      server.client().send("PUT", "/api/document", R"({"revision": 0, "stage": {"depth": 3}})",
                           {{"Content-Type", "application/json"}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 409);
  // Cuts the line breaks off the end, so that the check below sees only those inside the body. A
  // body of nothing but line breaks gives npos, and npos + 1 wraps to 0, which leaves an empty
  // line.
  const std::string line = stale->body.substr(0, stale->body.find_last_not_of('\n') + 1);
  EXPECT_EQ(line.find('\n'), std::string::npos) << stale->body;
  const json body = json::parse(stale->body);
  EXPECT_EQ(body["field"], "revision");
  EXPECT_EQ(body["error"],
            "the document changed at revision 1, after revision 0 this edit was made on");
  // The conflict carries the whole document, equal to what a GET returns, with the depth of 2 from
  // the accepted edit and not the refused 3.
  EXPECT_EQ(body["document"], server.getJson("/api/document"));
  EXPECT_EQ(body["document"]["stage"]["depth"], 2);
  // A revision that is not a number is a malformed request, answered 400. Only a well-formed but
  // outdated revision is a conflict, answered 409.
  const auto [refused, error] = server.put("/api/document", {{"revision", "one"}});
  EXPECT_EQ(refused, 400);
  EXPECT_EQ(error["field"], "revision");
}

// The facing ratios go out as the session keeps them: a 32-bit float per
// pixel, little-endian, rows from the top; asked again after the image
// changes, those of the new image.
TEST(LiveServer, TheFacingRatiosAreFloatsOfEachPixel) {
  RunningServer server(liveSetup(kDefaultScene));
  // The second case repeats the first, so that an edit which changes nothing must still be
  // accepted and the ratios answered again. The third shrinks the image: 48 x 32 gives 6144 bytes
  // and 40 x 24 gives 3840, so ratios left over from the larger image would fail the size check.
  const struct {
    int width;
    int height;  // the stage's, set before the ratios are asked for
  } cases[] = {{48, 32}, {48, 32}, {40, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    ASSERT_EQ(
        server.put("/api/document", {{"stage", {{"width", c.width}, {"height", c.height}}}}).first,
        200);
    const Result answer = server.client().get("/api/facing");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(answer->header("X-NQ-Width"), std::to_string(c.width));
    EXPECT_EQ(answer->header("X-NQ-Height"), std::to_string(c.height));
    // Fatal, because the loop below reads four bytes at a time without checking the end: a size
    // that is no multiple of 4 would make it read past the body.
    ASSERT_EQ(answer->body.size(), std::size_t{4} * static_cast<std::size_t>(c.width * c.height));
    int onObjects = 0;
    float largest = 0.0f;
    for (std::size_t at = 0; at < answer->body.size(); at += 4) {
      std::uint32_t bits = 0;
      // Starts with the byte at the highest address, which is the most significant in
      // little-endian order, so the result does not depend on the byte order of this machine. The
      // bytes 00 00 80 3F become 0x3F800000, which is 1.0f. The cast to unsigned char keeps a byte
      // of 0x80 or more from being sign-extended over the bits above it.
      for (int byte = 3; byte >= 0; --byte) {
        bits = (bits << 8) |
               static_cast<unsigned char>(answer->body[at + static_cast<std::size_t>(byte)]);
      }
      float ratio = 0.0f;
      // Copying the bits is the defined way to read them as a float; a pointer cast would break
      // the aliasing rules.
      std::memcpy(&ratio, &bits, sizeof(ratio));
      // NaN marks a pixel without a ratio. It has to be skipped before the range checks, since
      // every ordered comparison with NaN is false and both would fail.
      if (std::isnan(ratio)) continue;
      ++onObjects;
      EXPECT_GE(ratio, 0.0f);
      EXPECT_LE(ratio, 1.0f);
      largest = std::max(largest, ratio);
    }
    // Without a lower bound, an answer of nothing but NaN would pass the loop unchecked. More than
    // a tenth of the pixels must carry a ratio: over 153 of the 1536 at 48 x 32, and over 96 of
    // the 960 at 40 x 24.
    EXPECT_GT(onObjects, c.width * c.height / 10);
    // Somewhere the surface must face the viewer almost head-on. This catches ratios that are
    // within range but scaled down or all zero.
    EXPECT_GT(largest, 0.99f);
  }
}

TEST(LiveServer, AnEditedStageRendersAsTheCommandLineWithThoseOptions) {
  RunningServer server(liveSetup(kDefaultScene));
  // The braces decide the JSON type: a list whose elements are all pairs starting with a string
  // becomes an object, other lists become arrays. "instances" therefore needs one more pair of
  // braces around its single object to be an array of one, and "ramp" is an array of two objects.
  const auto [status, body] =
      server.put("/api/document", {{"stage",
                                    {{"object", "torus"},
                                     {"environment", "constant"},
                                     {"environmentColor", {0.2, 0.4, 0.1}},
                                     {"ground", false},
                                     {"width", 40},
                                     {"height", 24},
                                     {"samplesPerPixel", 3},
                                     {"depth", 2}}},
                                   {"scene",
                                    {{"instances",
                                      {{{"name", "m"},
                                        {"shader", "nq_rampReflection"},
                                        {"arguments",
                                         {{"roughness", 0.3},
                                          {"samples", 3},
                                          {"ramp",
                                           {{{"position", 0}, {"color", {1, 0.5, 0.25}}},
                                            {{"position", 1}, {"color", {0.25, 0.5, 1}}}}}}}}}},
                                     {"material", "m"}}}});
  ASSERT_EQ(status, 200) << body.dump();
  const std::string served = server.finalPass();

  const ScratchDirectory scratch;
  // The command line renders the text the server wrote for the edited scene, not the JSON that was
  // sent. An argument lost or rounded on its way into the text would show as a difference in
  // pixels.
  const std::string scene = scratch.write("m.mi", body["text"].get<std::string>()).string();
  const std::string file = (scratch.path() / "cli.png").string();
  // Each stage field of the edit has its option here: the constant environment and its color are
  // --env, "ground": false is --no-ground, and samplesPerPixel and depth are -s and -d. A field
  // changed above must be changed here too.
  const CommandResult cli = runNqpreview(
      {scene,   "-I",          NQ_SHADER_DIR, "-o", file,        "--object",     "torus",
       "--env", "0.2,0.4,0.1", "--no-ground", "-W", "40",        "-H",           "24",
       "-s",    "3",           "-d",          "2",  "--library", NQ_SHADER_PATH, "-q"});
  ASSERT_EQ(cli.exitCode, 0) << cli.errors;
  const std::vector<unsigned char> pixels = pngPixels(served);
  ASSERT_FALSE(pixels.empty());
  EXPECT_TRUE(pixels == pngPixels(fileBytes(file)));
}

// One refused edit and the answer expected for it. The status comes last and has a default, so
// that a row may leave it out; of the rows below only the body over the size limit sets another,
// 413.
struct BadPut {
  const char* body;
  const char* error;  // a part of the message
  const char* field;  // "" for none
  int status = 400;
};

TEST(LiveServer, BadDocumentsAreRefusedWithTheFieldAndTheEditStays) {
  RunningServer server(liveSetup(kDefaultScene));
  const json before = server.getJson("/api/document");
  // The start of an edit, left open after "arguments": a case supplies the arguments object, and
  // "}]}}" then closes the instance, the array, the scene and the body. The line break inside the
  // raw string is plain white space in JSON.
  const std::string instance = R"({"scene": {"instances": [{"name": "default",
      "shader": "nq_rampReflection", "arguments": )";
  const std::vector<BadPut> cases = {
      {"{\"stage\": ", "malformed JSON", ""},
      {"[1, 2]", "must be a JSON object", ""},
      {R"({"stage": {"width": NaN}})", "malformed JSON", ""},
      {R"({"text": "shader"})", "unknown field text", "text"},
      {R"({"stage": {"width": 4097}})", "at most 4096", "stage.width"},
      {R"({"stage": {"height": 0}})", "from 1 to 4096", "stage.height"},
      {R"({"stage": {"width": "64"}})", "a whole number", "stage.width"},
      {R"({"stage": {"width": 64.5}})", "a whole number", "stage.width"},
      {R"({"stage": {"samplesPerPixel": 65537}})", "65536", "stage.samplesPerPixel"},
      {R"({"stage": {"depth": -1}})", "from 0 to 64", "stage.depth"},
      {R"({"stage": {"object": "mesh"}})", "one of sphere, torus", "stage.object"},
      {R"({"stage": {"environment": "exr"}})", "one of sky, constant", "stage.environment"},
      {R"({"stage": {"environmentColor": [1, 2]}})", "a color", "stage.environmentColor"},
      {R"({"stage": {"ground": 1}})", "true or false", "stage.ground"},
      {R"({"stage": {"fov": 30}})", "unknown field stage.fov", "stage.fov"},
      {R"({"scene": {"material": "nobody"}})", "no instance nobody", "scene.material"},
      {R"({"scene": {"instances": [{"name": "x", "shader": "nqp_checker"}], "material": "x"}})",
       "not an instance of nq_rampReflection", "scene.material"},
      {R"({"scene": {"instances": [{"name": "x", "shader": "other"}]}})", "unknown shader other",
       "scene.instances[0].shader"},
      {R"({"scene": {"instances": [{"name": "a\nb", "shader": "nqp_checker"}]}})", "no line break",
       "scene.instances[0].name"},
      {R"({"scene": {"instances": [{"name": "c", "shader": "nqp_checker"},
                                    {"name": "c", "shader": "nqp_checker"}]}})",
       "duplicate instance name c", "scene.instances[1].name"},
  };
  // These rows hold only the arguments object and are wrapped in the instance above, which is why
  // their fields start with scene.instances[0]. An empty error text is found in any message, so
  // the row that attaches "default" to itself checks only the status and the field.
  const std::vector<BadPut> arguments = {
      {R"({"roughness": "rough"})", "a number", "scene.instances[0].arguments.roughness"},
      {R"({"roughness": 1e39})", "32-bit float", "scene.instances[0].arguments.roughness"},
      {R"({"interpolation": 2.5})", "a whole number", "scene.instances[0].arguments.interpolation"},
      {R"({"interpolation": 2147483648})", "2147483647",
       "scene.instances[0].arguments.interpolation"},
      {R"({"rampOnly": "on"})", "true or false", "scene.instances[0].arguments.rampOnly"},
      {R"({"shine": 1})", "unknown parameter", "scene.instances[0].arguments.shine"},
      {R"({"ramp": {"position": 0}})", "an array", "scene.instances[0].arguments.ramp"},
      {R"({"ramp": [{"position": 0, "colour": [1, 1, 1]}]})", "unknown member",
       "scene.instances[0].arguments.ramp[0].colour"},
      {R"({"ramp": [{"color": [1, 1]}]})", "a color", "scene.instances[0].arguments.ramp[0].color"},
      {R"({"ramp": [{"color": [1, null, 1]}]})", "a number",
       "scene.instances[0].arguments.ramp[0].color[1]"},
      {R"({"ramp": {"attach": "cells"}})", "cannot attach", "scene.instances[0].arguments.ramp"},
      {R"({"roughness": {"attach": "nobody"}})", "unknown shader",
       "scene.instances[0].arguments.roughness"},
      {R"({"roughness": {"attach": "default"}})", "", "scene.instances[0].arguments.roughness"},
      {R"({"roughness": 0.5, "samples": 100000})", "more than 1e+07", ""},
      {R"({"ramp": [{"position": 0, "id": 7}]})", "letters, digits",
       "scene.instances[0].arguments.ramp[0].id"},
      {R"({"ramp": [{"position": 0, "id": ""}]})", "1 to 64",
       "scene.instances[0].arguments.ramp[0].id"},
      {R"({"ramp": [{"position": 0, "id": "k 1"}]})", "letters, digits",
       "scene.instances[0].arguments.ramp[0].id"},
      {R"({"ramp": [{"id": "a"}, {"id": "b"}, {"id": "a"}]})", "a is the id of element 0 too",
       "scene.instances[0].arguments.ramp[2].id"},
  };
  // The lists all and bodies run in parallel: bodies[i] is what is sent, and all[i] gives the
  // answer expected. Each body added needs its row added in the same order. The body member of a
  // row is not read in the sending loop, so rows with a built body leave it empty.
  std::vector<BadPut> all = cases;
  std::vector<std::string> bodies;
  bodies.reserve(cases.size() + arguments.size() + 2);
  for (const BadPut& c : cases) bodies.emplace_back(c.body);
  for (const BadPut& c : arguments) {
    all.push_back(c);
    bodies.push_back(instance + c.body + "}]}}");
  }
  // An id one character too long.
  bodies.push_back(instance + R"({"ramp": [{"id": ")" + std::string(65, 'k') + R"("}]}}]}})");
  // Ids may have 1 to 64 characters, so 65 is the shortest that is too long.
  all.push_back({"", "1 to 64", "scene.instances[0].arguments.ramp[0].id"});
  // A deep nesting within the size limit, refused before it is built, and a
  // body beyond the limit.
  bodies.push_back("{\"stage\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  // The 200000 brackets come to about 195 KiB, well below 1 MiB, so the refusal has to come from
  // the depth and not from the size.
  all.push_back({"", "JSON nested deeper than 64 levels", ""});
  // The 2^20 spaces alone fill 1 MiB, and the JSON around them takes the body over it. The edit
  // itself is valid, with a width of 64, so only the size can be the reason for the refusal.
  bodies.push_back("{\"stage\": {\"width\": 64" + std::string(1 << 20, ' ') + "}}");
  all.push_back({"", "the body is larger than 1 MiB", "", 413});

  for (std::size_t i = 0; i < all.size(); ++i) {
    const Result answer = server.client().put("/api/document", bodies[i], "application/json");
    // The messages show the first 200 characters only, since two of the bodies run to hundreds of
    // kilobytes or more.
    ASSERT_TRUE(answer) << bodies[i].substr(0, 200);
    EXPECT_EQ(answer->status, all[i].status) << bodies[i].substr(0, 200);
    const json error = json::parse(answer->body);
    EXPECT_NE(error["error"].get<std::string>().find(all[i].error), std::string::npos)
        << bodies[i].substr(0, 200) << " -> " << error.dump();
    // A missing field reads as "", so a row with an empty field expects the server to name none.
    EXPECT_EQ(error.value("field", ""), all[i].field) << bodies[i].substr(0, 200);
    EXPECT_EQ(error["error"].get<std::string>().find('\n'), std::string::npos);
  }
  // Compared once, after all the refusals, so that an edit applied in part shows up. The body with
  // roughness 0.5 and samples 100000, for instance, must not leave its roughness behind.
  EXPECT_EQ(server.getJson("/api/document"), before);
}

TEST(LiveServer, BadQueriesAreRefusedAndUnknownPathsAreNotFound) {
  RunningServer server(liveSetup(kDefaultScene));
  // The value of after is a revision and a pass joined by a dot, such as "0.3": a missing dot,
  // letters and a negative revision are each refused. The paths with ".." must find nothing
  // outside what the server offers.
  const struct {
    const char* path;
    int status;
    const char* field;
  } cases[] = {
      {"/api/ramp?width=0", 400, "width"},      {"/api/ramp?width=4097", 400, "width"},
      {"/api/ramp?width=12px", 400, "width"},   {"/api/ramp?format=gif", 400, "format"},
      {"/api/render?after=1", 400, "after"},    {"/api/render?after=a.b", 400, "after"},
      {"/api/render?after=-1.0", 400, "after"}, {"/api/nothing", 404, ""},
      {"/../CMakeLists.txt", 404, ""},          {"/index.html/../../etc/passwd", 404, ""},
  };
  for (const auto& c : cases) {
    const Result answer = server.client().get(c.path);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, c.status) << c.path;
    // Parsing throws on anything but JSON, so this also requires the 404 answers to have a JSON
    // body.
    EXPECT_EQ(json::parse(answer->body).value("field", ""), c.field) << c.path;
  }
  EXPECT_EQ(server.getJson("/api/status")["revision"], 0);
}

TEST(LiveServer, EveryRequestNeedsTheTokenAndTheHostItListensAs) {
  RunningServer server(liveSetup(kDefaultScene));
  const std::string port = std::to_string(server.port());
  std::string wrong = server.token();
  // Changes the last digit to one that surely differs, which keeps the length and every other
  // digit. A comparison that stops early would accept this token, and one that reads only as far
  // as the real token's length would accept the longer one with "0" added.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const struct {
    std::string path;
    Headers headers;
    int status;
    const char* error;
  } cases[] = {
      {"/api/status", {}, 403, "missing or wrong token"},
      {"/", {}, 403, "missing or wrong token"},
      {"/api/status", {{"X-NQ-Token", wrong}}, 403, "missing or wrong token"},
      {"/api/status", {{"X-NQ-Token", server.token() + "0"}}, 403, "missing or wrong token"},
      {"/api/status?token=" + wrong, {}, 403, "missing or wrong token"},
      {"/api/status",
       {{"Cookie", "nq_token_" + port + "=" + wrong}},
       403,
       "missing or wrong token"},
      // Another server's cookie does not open this one.
      {"/api/status", {{"Cookie", "nq_token_1=" + server.token()}}, 403, "missing or wrong token"},
      // A Host other than the one served is misdirected (against DNS rebinding).
      {"/api/status?token=" + server.token(),
       {{"Host", "evil.example:" + port}},
       421,
       "unexpected Host header"},
      {"/api/status?token=" + server.token(),
       {{"Host", "127.0.0.1:1"}},
       421,
       "unexpected Host header"},
      {"/api/status?token=" + server.token(),
       {{"Host", "127.0.0.1"}},
       421,
       "unexpected Host header"},
      {"/api/status?token=" + server.token(), {}, 200, ""},
      {"/api/status?token=" + server.token(), {{"Host", "localhost:" + port}}, 200, ""},
      {"/api/status", {{"X-NQ-Token", server.token()}}, 200, ""},
      {"/api/status", {{"Cookie", "a=b; nq_token_" + port + "=" + server.token()}}, 200, ""},
  };
  // A client of its own that adds no token, so that each request carries just what its row gives.
  // The rows with a wrong Host carry the right token, which leaves the Host as the only reason for
  // a refusal.
  HttpClient bare("127.0.0.1", server.port());
  for (const auto& c : cases) {
    const Result answer = bare.get(c.path, c.headers);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, c.status) << c.path;
    // Without this header a browser does not let a page from another origin read the answer. It
    // must be absent from refusals as well as from successes.
    EXPECT_FALSE(answer->hasHeader("Access-Control-Allow-Origin"));
    if (c.status != 200) {
      EXPECT_EQ(json::parse(answer->body)["error"], c.error) << c.path;
    }
  }
  // The page's first visit leaves the token in a cookie for the rest.
  const Result page = bare.get("/?token=" + server.token());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("Content-Type"), "text/html; charset=utf-8");
  // Browsers share cookies between all ports of a host, so the port in the name keeps two servers
  // on one machine from overwriting each other's token. HttpOnly hides the cookie from scripts,
  // and SameSite=Strict keeps it out of requests that other sites start.
  EXPECT_EQ(page->header("Set-Cookie"),
            "nq_token_" + port + "=" + server.token() + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST(LiveServer, APassOfASupersededEditIsNeverAnswered) {
  live::SessionSetup options = liveSetup(kDefaultScene);
  options.stage.render.samplesPerPixel = 65536;  // refines for long after its first pass
  RunningServer server(options);
  const Result first = server.client().get("/api/render");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(first->header("X-NQ-Revision"), "0");

  const auto [status, body] = server.put("/api/document", {{"stage", {{"samplesPerPixel", 2}}}});
  ASSERT_EQ(status, 200);
  EXPECT_EQ(body["revision"], 1);
  // Whatever revision 0 was rendering is called off: what comes next is
  // revision 1's, and it reaches its target.
  std::string after = "0." + first->header("X-NQ-Pass");
  // Starts at 0 and not at the pass number of revision 0, since passes are compared only within
  // revision 1. The first one seen must be at least 1, and each later one must be larger.
  int lastPass = 0;
  // Each turn asks for what comes after the last pass seen. The first names a pass of the
  // superseded revision 0 and must still be answered with revision 1. The loop ends when the
  // samples reach the target of 2; a request that fails ends the test through the ASSERTs.
  for (;;) {
    const Result next = server.client().get("/api/render?after=" + after);
    ASSERT_TRUE(next);
    ASSERT_EQ(next->status, 200);
    EXPECT_EQ(next->header("X-NQ-Revision"), "1");
    const int pass = std::stoi(next->header("X-NQ-Pass"));
    EXPECT_GT(pass, lastPass);
    lastPass = pass;
    EXPECT_EQ(next->header("X-NQ-Target"), "2");
    if (next->header("X-NQ-Samples") == "2") break;
    after = "1." + std::to_string(pass);
  }
  const json status2 = server.getJson("/api/status");
  EXPECT_EQ(status2["revision"], 1);
  EXPECT_EQ(status2["done"], true);
  EXPECT_EQ(status2["target"], 2);
}

TEST(LiveServer, AFaultyTextIsReportedAtItsLineAndColumn) {
  RunningServer server(liveSetup(kDefaultScene));
  const std::string include = "$include \"nq_rampReflection.mi\"\n";
  const struct {
    std::string text;
    int line, column;
    const char* message;
  } cases[] = {
      {include + "shader \"m\" \"nq_rampReflection\" (\"samples\" 1.5)", 2, 43,
       "wrong type: \"samples\" is an integer"},
      {include + "shader \"m\"\n  \"nq_rampReflection\" (\n  \"shine\" 1)", 4, 3,
       "unknown parameter \"shine\""},
      {include + "shader \"m \"nq_rampReflection\" ()\n", 2, 12,
       "expected the declared shader's name in quotes"},
      {"shader \"m\" \"nq_rampReflection\" (\"roughness\" = \"nobody\")", 1, 47,
       "unknown shader \"nobody\""},
      // Nothing in a request names a file of the server's.
      {"$include \"/etc/hostname\"\n", 1, 1, "cannot find include file"},
      {"$include \"helperShaders.mi\"\n", 1, 1, "cannot find include file"},
  };
  for (const auto& c : cases) {
    const Result answer = server.client().post("/api/parse", c.text, "text/plain");
    ASSERT_TRUE(answer) << c.text;
    EXPECT_EQ(answer->status, 400) << c.text;
    const json error = json::parse(answer->body);
    EXPECT_EQ(error["line"], c.line) << c.text << " -> " << error.dump();
    EXPECT_EQ(error["column"], c.column) << c.text << " -> " << error.dump();
    const std::string message = error["error"];
    // The position stands in the message as well as in its own fields, as in "2:43: " for the
    // first case.
    EXPECT_EQ(message.rfind(std::to_string(c.line) + ":" + std::to_string(c.column) + ": ", 0), 0u)
        << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // This text has no syntax fault, but it holds only a helper and no instance to serve as the
  // material, so it is refused too.
  const Result none =
      server.client().post("/api/parse", include + "shader \"c\" \"nqp_checker\" ()", "text/plain");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 400);
  EXPECT_NE(json::parse(none->body)["error"].get<std::string>().find("no instance of"),
            std::string::npos);
  // Parsing only reads: neither the faulty texts nor the refused one may count as an edit.
  EXPECT_EQ(server.getJson("/api/status")["revision"], 0);
}

TEST(LiveServer, AParsedTextComesBackAsItsSceneAndAsTheTextItWrites) {
  RunningServer server(liveSetup(kDefaultScene));
  // The server was opened on the default scene, so the attached scene in the answer can come only
  // from the text posted here.
  const Result answer = server.client().post("/api/parse", fileBytes(kAttachedScene), "text/plain");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  const json parsed = json::parse(answer->body);
  EXPECT_EQ(parsed["scene"]["material"], "attached");
  ASSERT_EQ(parsed["scene"]["instances"].size(), 3u);
  // An attached argument is an object naming the other instance, where a plain one is a bare
  // value. The same form is accepted in an edit, which the put below relies on.
  EXPECT_EQ(parsed["scene"]["instances"][2]["arguments"]["roughness"], json({{"attach", "cells"}}));
  // Put as it is, it becomes the document, and the document's text is the parse's.
  const auto [status, body] = server.put("/api/document", {{"scene", parsed["scene"]}});
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["text"], parsed["text"]);
}

TEST(LiveServer, AnEditOfAHelperKeepsTheAttachmentsInTheText) {
  RunningServer server(liveSetup(kAttachedScene));
  json document = server.getJson("/api/document");
  EXPECT_EQ(document["scene"]["material"], "attached");
  // A reference into document, so that the change to "high" lands in the scene that is sent back
  // whole. The name is checked before the edit, since the index alone would silently change
  // another instance if the order did.
  json& cells = document["scene"]["instances"][0];
  ASSERT_EQ(cells["name"], "cells");
  cells["arguments"]["high"] = 0.75;
  const auto [status, body] = server.put("/api/document", {{"scene", document["scene"]}});
  ASSERT_EQ(status, 200) << body.dump();
  const std::string text = body["text"];
  // In the text an attachment is written with "=" and a plain value without it. The fragments
  // cover both attachments, the edited value and the second helper, which the edit did not touch.
  for (const char* kept :
       {"\"roughness\" = \"cells\"", "\"color\" = \"tint\"", "\"high\" 0.75", "shader \"tint\""}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  }
  EXPECT_EQ(server.getJson("/api/document")["text"], text);
  EXPECT_EQ(server.getJson("/api/status")["revision"], 1);
}

TEST(LiveServer, TheRampBarIsTheLibrarysRampAcrossTheFacingRatio) {
  RunningServer server(liveSetup(kDefaultScene));
  // examples/default.mi: keys at 0, 0.5 and 1, blended smoothly.
  const json colors = server.getJson("/api/ramp?width=3&format=json")["colors"];
  // Three pixels fall on the ratios 0, 0.5 and 1, which are the positions of the keys. The
  // comparison is exact, so the server has to write a 32-bit 0.55 as 0.55: widened to a double it
  // would read 0.550000012 and not be equal.
  EXPECT_EQ(colors, json::parse("[[1, 0.55, 0.25], [0.55, 0.75, 1], [0.35, 0.45, 0.7]]"));
  const auto [status, body] =
      server.put("/api/document", {{"scene",
                                    {{"instances",
                                      {{{"name", "default"},
                                        {"shader", "nq_rampReflection"},
                                        {"arguments",
                                         {{"interpolation", 0},
                                          // Unsorted, and a tie: array order decides.
                                          {"ramp",
                                           {{{"position", 1}, {"color", {0, 0, 1}}},
                                            {{"position", 0.5}, {"color", {1, 0, 0}}},
                                            {{"position", 0.5}, {"color", {0, 1, 0}}}}}}}}}}}}});
  ASSERT_EQ(status, 200) << body.dump();
  const json stepped = server.getJson("/api/ramp?width=5&format=json")["colors"];
  ASSERT_EQ(stepped.size(), 5u);
  // Pixel i of n stands for the ratio i / (n - 1), so the last of five is exactly 1. Interpolation
  // 0 does not blend, and the blue key at position 1 would not be reached by a pixel that stopped
  // short of it.
  EXPECT_EQ(stepped[4], json::parse("[0, 0, 1]"));
  // The middle pixel has the ratio 2/4 at width 5 and 1/2 at width 3. Both lie on the tied keys
  // and must resolve to the same color, whatever the width.
  EXPECT_EQ(stepped[2], server.getJson("/api/ramp?width=3&format=json")["colors"][1]);
  const Result png = server.client().get("/api/ramp?width=7");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->header("Content-Type"), "image/png");
  // The put above made revision 1, which is the one named here.
  const Result swatch = server.client().get("/api/swatch?revision=1");
  ASSERT_TRUE(swatch);
  EXPECT_EQ(swatch->status, 200);
  EXPECT_EQ(swatch->header("Content-Type"), "image/png");
}

// Every key carries an id that pages share: kept through edits, assigned
// where an edit gives none (a script's keys by index, as before ids), and
// never in the text.
TEST(LiveServer, KeysKeepTheirIdsAndAKeyWithoutOneIsGivenOne) {
  RunningServer server(liveSetup(kDefaultScene));
  // Reads the ids now held, in the order of the keys. A key without one is reported and listed as
  // "", so the list keeps its length. The checks are EXPECTs because a gtest ASSERT cannot be used
  // in a function that returns a value.
  const auto ids = [&server] {
    std::vector<std::string> held;
    const json document = server.getJson("/api/document");
    for (const json& key : document["scene"]["instances"][0]["arguments"]["ramp"]) {
      EXPECT_TRUE(key.contains("id")) << key;
      held.push_back(key.value("id", ""));
    }
    EXPECT_EQ(document["text"].get<std::string>().find("\"id\""), std::string::npos);
    return held;
  };
  // Fetches the document afresh each time and replaces only the ramp, so each step builds on what
  // the step before it left in the session.
  const auto put = [&server](const json& ramp) {
    json document = server.getJson("/api/document");
    document["scene"]["instances"][0]["arguments"]["ramp"] = ramp;
    const auto [status, body] = server.put("/api/document", {{"scene", document["scene"]}});
    EXPECT_EQ(status, 200) << body.dump();
  };
  const auto key = [](double position, const char* id = nullptr) {
    json made = {{"position", position}, {"color", {1, 1, 1}}};
    if (id != nullptr) made["id"] = id;
    return made;
  };
  const std::vector<std::string> first = ids();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 3u);
  const std::string& k0 = first[0];
  const std::string& k1 = first[1];
  const std::string& k2 = first[2];

  // (the keys sent, the ids then held; "" a new one)
  const struct {
    json ramp;
    std::vector<std::string> held;
  } steps[] = {
      {json::array({key(0.1, k1.c_str()), key(0.2, k2.c_str())}), {k1, k2}},  // key 0 removed
      {json::array({key(0.1, k1.c_str()), key(0.2, k2.c_str()), key(0.3, "p7")}), {k1, k2, "p7"}},
      {json::array({key(0.4), key(0.5), key(0.6)}), {k1, k2, "p7"}},                // by index
      {json::array({key(0.4), key(0.5), key(0.6), key(0.7)}), {k1, k2, "p7", ""}},  // one more
      {json::array({key(0.4, "p7"), key(0.5), key(0.6)}), {"p7", k2, ""}},          // p7 moved
      {json::array({key(0.4, k0.c_str())}), {k0}},                                  // back again
  };
  // All ids known so far: the three at the start, the "p7" a step brings in itself, and each new
  // one as it is assigned. An id drawn again fails to insert, even when its key was removed long
  // before.
  std::set<std::string> seen(first.begin(), first.end());
  seen.insert("p7");
  for (const auto& step : steps) {
    put(step.ramp);
    const std::vector<std::string> held = ids();
    ASSERT_EQ(held.size(), step.held.size()) << step.ramp;
    for (std::size_t i = 0; i < held.size(); ++i) {
      // A key sent without an id takes the one held at its index, unless another key has claimed
      // it. In the fifth step "p7" is named for key 0, so key 1 keeps k2, while key 2, whose index
      // held "p7", gets a new id. The last step names k0, gone since the first step, and it is
      // accepted again.
      if (!step.held[i].empty()) {
        EXPECT_EQ(held[i], step.held[i]) << step.ramp;
      } else {
        // A new id is none the session has held before.
        EXPECT_TRUE(live::isElementId(held[i])) << held[i];
        EXPECT_TRUE(seen.insert(held[i]).second) << held[i] << " again, after " << step.ramp;
      }
    }
  }
  // An edit of anything else keeps them.
  ASSERT_EQ(server.put("/api/document", {{"stage", {{"depth", 2}}}}).first, 200);
  EXPECT_EQ(ids(), std::vector<std::string>{k0});
}

TEST(LiveServer, InfoListsWhatThePageBuildsItsControlsFrom) {
  RunningServer server(liveSetup(kDefaultScene));
  const json info = server.getJson("/api/info");
  const json& parameters = info["declarations"]["nq_rampReflection"];
  // The order of the parameters is part of the answer, and the checks below go by index: "ramp" is
  // the last of the five, and "color" is the second member of its elements.
  ASSERT_EQ(parameters.size(), 5u);
  EXPECT_EQ(parameters[4]["name"], "ramp");
  EXPECT_EQ(parameters[4]["element"]["members"][1]["kind"], "color");
  // A braced list of plain strings makes a JSON array, so the order counts here as well.
  EXPECT_EQ(info["helpers"], json({"nqp_checker", "nqp_noise"}));
  EXPECT_EQ(info["objects"], json({"sphere", "torus"}));
  // The same bounds that edits are held to: a width of 4097 is refused with "at most 4096".
  EXPECT_EQ(info["limits"]["width"], json({1, 4096}));
  // By the values of "interpolation", from 0.
  EXPECT_EQ(info["interpolations"], json({"none", "linear", "smooth", "smoother", "quadratic"}));
}

}  // namespace
}  // namespace nqp::testing
