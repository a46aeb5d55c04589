// koe-studio's endpoints against a running server: the token, names that try to leave the
// workspace, uploads over the limit, scores that are not scores, a render cancelled half-way,
// and the edits, undo and save of a song.
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plot/canvas.h"
#include "studio/song_edit.h"
#include "studio/studio_server.h"
#include "studio/token.h"
#include "studio/workspace.h"

namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// shows that the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A server on a fresh workspace with a small upload limit, and a client of it.
class Studio : public ::testing::Test {
protected:
    // 262144 bytes. The upload test sends exactly one byte more to reach the size refusal.
    static constexpr size_t kUploadLimit = 256 * 1024;  // bytes; twinkle.musicxml is smaller

    // The order matters: the port is known only after start succeeds, run then serves on its own
    // thread, and the client is polled until a request gets an answer. Any HTTP status ends that
    // wait, since only a failed connection makes the result false.
    void SetUp() override {
        char pattern[] = "/tmp/koe-studio-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        // The workspace sits one level below the temporary directory, so a test can place files
        // just outside it and still have them removed at the end.
        workspace_ = base_ + "/ws";
        koe_studio::StudioOptions o;
        o.workspace = workspace_;
        o.voicebanks = {std::string(KOE_BINARY_DIR) + "/examples/voicebank"};
        o.maxUploadBytes = kUploadLimit;
        std::string error;
        ASSERT_TRUE(server_.start(o, &error)) << error;
        thread_ = std::thread([this] { server_.run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port());
        // A render's event stream can stay quiet for a while, so the client waits up to 120
        // seconds for data.
        client_->set_read_timeout(120, 0);
        while (!client_->Get("/api/state", auth())) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        score_ = readFile(std::string(KOE_SOURCE_DIR) + "/examples/twinkle.musicxml");
    }
    // Stopping the server lets run return, and only then can the join finish. The files go last,
    // when the server thread no longer uses them. If SetUp ended early there is no thread, hence
    // the joinable check.
    void TearDown() override {
        server_.stop();
        if (thread_.joinable()) thread_.join();
        koeplot::releaseFontCaches();  // the pictures' fonts, for the leak checker
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

    // The page header selects whose song a request works on, so a different page value sees none
    // of this page's song.
    httplib::Headers auth(const std::string& page = "p1") const {
        return {{"X-Koe-Token", server_.token()}, {"X-Koe-Page", page}};
    }
    // The name goes into the query as it stands, without escaping, so a case can carry its own
    // percent escapes.
    httplib::Result open(const std::string& name, const std::string& body, const std::string& page = "p1") {
        return client_->Post(("/api/open?name=" + name).c_str(), auth(page), body, "application/octet-stream");
    }
    httplib::Result post(const std::string& path) { return client_->Post(path.c_str(), auth(), "", "text/plain"); }
    // The render's event stream, read whole.
    std::string renderEvents() {
        // Returning true keeps the stream going, so this blocks until the server closes it at the
        // end of the render.
        std::string events;
        client_->Get("/api/render", auth(), [&](const char* d, size_t n) {
            events.append(d, n);
            return true;
        });
        return events;
    }

    koe_studio::StudioServer server_;
    std::thread thread_;
    std::unique_ptr<httplib::Client> client_;
    std::string base_, workspace_, score_;
};

// Tests the result first, because a failed connection has no response to look into. The rfind with
// position 0 is a prefix test, and the content type must match exactly, with no charset added.
bool isJsonError(const httplib::Result& r, int status) {
    return r && r->status == status && r->body.rfind("{\"error\":\"", 0) == 0 &&
           r->get_header_value("Content-Type") == "application/json";
}

TEST_F(Studio, EveryRequestNeedsTheToken) {
    const std::string t = server_.token();
    std::string oneOff = t;
    // Picks a digit that differs from the last one whatever it is: 0 becomes 1, anything else
    // becomes 0.
    oneOff.back() = oneOff.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string path;
    };
    // The near misses have 31, 32 and 33 characters, so neither a matching prefix nor a matching
    // length is enough to pass.
    const Case cases[] = {
        {"none", {}, "/"},
        {"none, the script", {}, "/studio.js"},
        {"empty", {{"X-Koe-Token", ""}}, "/api/state"},
        {"last digit wrong", {{"X-Koe-Token", oneOff}}, "/api/state"},
        {"a prefix", {{"X-Koe-Token", t.substr(0, 31)}}, "/api/state"},
        {"longer", {{"X-Koe-Token", t + "0"}}, "/api/state"},
        {"wrong in the query", {}, "/api/state?token=" + oneOff},
        {"none, the render", {{"X-Koe-Page", "p1"}}, "/api/render?page=p1"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(isJsonError(client_->Get(c.path.c_str(), c.headers), 403)) << c.what;
    }
    // The page itself takes the token from the query, as a browser opening an address sends no
    // custom header. The body must then carry it in data-token, with the template's placeholder
    // replaced.
    auto page = client_->Get(("/?token=" + t).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("data-token=\"" + t + "\""), std::string::npos);
    EXPECT_EQ(page->body.find("{{TOKEN}}"), std::string::npos);
}

TEST_F(Studio, NamesNeverLeaveTheWorkspace) {
    writeFile(base_ + "/outside.txt", "[Tempo]\n120\n");
    writeFile(workspace_ + "/inside.txt", "kept");
    // The link's own name is a plain one, so only a check of what it points to can refuse it.
    ASSERT_EQ(symlink((base_ + "/outside.txt").c_str(), (workspace_ + "/link.txt").c_str()), 0);
    // The bodies are empty, so there is no upload and the name alone decides the answer.
    for (const char* name : {"../outside.txt", "/etc/passwd", "..", ".hidden.txt", "sub/x.txt", "link.txt", "a%2F..%2Fb",
                             "missing.txt"}) {
        auto r = open(name, "");
        EXPECT_TRUE(r && r->status >= 400 && r->status < 500 && r->body.rfind("{\"error\":", 0) == 0) << name;
    }
    // Without a song the answer is 404 whatever the name, so a song has to be opened before the
    // save names below can show their own errors.
    ASSERT_TRUE(isJsonError(post("/api/save?name=x.txt"), 404));  // no song on the page yet
    auto opened = open("twinkle.musicxml", score_);
    ASSERT_TRUE(opened && opened->status == 200) << (opened ? opened->body : "");
    for (const char* name : {"../outside.txt", "/tmp/x.txt", ".x.txt", "link.txt", "a/b.txt", "notes.wav"}) {
        // The link passes as a name and fails later, with 422, while the others are refused as
        // names with 400. Wrapping the literal in std::string makes this compare the text and not
        // two pointers.
        EXPECT_TRUE(isJsonError(post(std::string("/api/save?name=") + name), name == std::string("link.txt") ? 422 : 400))
            << name;
    }
    // A save that followed the link would have replaced this text with the song.
    EXPECT_EQ(readFile(base_ + "/outside.txt"), "[Tempo]\n120\n");
    struct stat st;
    EXPECT_NE(stat((base_ + "/x.txt").c_str(), &st), 0);
    EXPECT_EQ(readFile(workspace_ + "/inside.txt"), "kept");
    // The workspace's list leaves the link out.
    auto state = client_->Get("/api/state", auth());
    ASSERT_TRUE(state);
    EXPECT_NE(state->body.find("\"inside.txt\""), std::string::npos);
    EXPECT_EQ(state->body.find("link.txt"), std::string::npos);
}

TEST_F(Studio, BadUploadsAreRefusedAndLeaveThePageAsItWas) {
    ASSERT_EQ(open("twinkle.musicxml", score_)->status, 200);
    const std::string before = client_->Get("/api/download?what=txt", auth())->body;
    // The signature of a ZIP entry followed by zeros: it starts like an archive but has no
    // directory of contents.
    std::string zip = "PK\x03\x04";
    zip.resize(200, '\0');
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // The first body fails on size alone with 413. The others are within the limit, so they are
    // refused with 422 for what they contain.
    const Case cases[] = {
        {"huge.musicxml", std::string(kUploadLimit + 1, '<'), 413},
        {"garbage.musicxml", "this is not a score", 422},
        {"cut.musicxml", score_.substr(0, score_.size() / 2), 422},
        {"empty.mxl", zip, 422},
        {"bad.mid", "MThd\x00\x00\x00\x06\x00\x01", 422},
        {"song.txt", "[EventList]\n0=ID#0\n", 422},
    };
    for (const Case& c : cases) EXPECT_TRUE(isJsonError(open(c.name, c.body), c.status)) << c.name;
    // The song's text must be byte for byte what it was before the refused uploads.
    EXPECT_EQ(client_->Get("/api/download?what=txt", auth())->body, before);
}

TEST_F(Studio, ARenderWhosePageLeavesIsCancelled) {
    ASSERT_EQ(open("twinkle.musicxml", score_)->status, 200);
    // Leave after the first report past the start: the server notices at its next report.
    int seen = 0;
    client_->Get("/api/render", auth(), [&](const char* d, size_t n) {
        const std::string chunk(d, n);
        const size_t at = chunk.find("\"percent\":");
        // The 10 skips the characters of "percent": with its quotes and colon, and atoi stops at
        // the first character that is no digit. A report of 0 leaves seen at 0, so reading goes
        // on.
        if (at != std::string::npos) seen = std::atoi(chunk.c_str() + at + 10);
        // Returning false makes the client drop the connection, which is how the page leaves.
        return seen == 0;
    });
    EXPECT_GT(seen, 0);
    EXPECT_LT(seen, 100);
    // The render stops without a result (the state leaves "rendering" once the server has
    // seen the page go); the next one runs to its end.
    std::string state;
    // The server learns of the departure only at a later report, so the state is polled until it
    // is neither rendering nor queued.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = client_->Get("/api/render/state", auth())->body;
    } while (state.find("rendering") != std::string::npos || state.find("queued") != std::string::npos);
    EXPECT_EQ(state, "{\"state\":\"cancelled\"}");
    EXPECT_TRUE(isJsonError(client_->Get("/api/download?what=wav", auth()), 404));
    // A full render after the cancelled one shows that the cancellation does not block later work.
    const std::string events = renderEvents();
    EXPECT_NE(events.find("{\"percent\":100}"), std::string::npos) << events;
    auto wav = client_->Get("/api/download?what=wav", auth());
    ASSERT_TRUE(wav && wav->status == 200);
    EXPECT_EQ(wav->body.substr(0, 4), "RIFF");
}

TEST_F(Studio, EditsUndoAndSave) {
    ASSERT_EQ(open("twinkle.musicxml", score_)->status, 200);
    const std::string imported = client_->Get("/api/download?what=txt", auth())->body;
    // Three fields in one request make a single undo step.
    ASSERT_EQ(post("/api/edit?id=5&lyric=sa&note=70&dynamics=90")->status, 200);
    std::string edited = client_->Get("/api/download?what=txt", auth())->body;
    EXPECT_EQ(koe_studio::noteValue(edited, 5, "Lyric"), "sa");
    EXPECT_EQ(koe_studio::noteValue(edited, 5, "Note#"), "70");
    EXPECT_EQ(koe_studio::noteValue(edited, 5, "Dynamics"), "90");
    // A note beyond 127, a note that is no number, an empty lyric, an unknown note, an edit with
    // nothing to change, and a tempo and a transposition out of range.
    for (const char* bad : {"/api/edit?id=5&note=128", "/api/edit?id=5&note=x", "/api/edit?id=5&lyric=",
                            "/api/edit?id=999&lyric=sa", "/api/edit?id=5", "/api/song?tempo=0",
                            "/api/song?transpose=99"}) {
        auto r = post(bad);
        EXPECT_TRUE(r && r->status >= 400 && r->body.rfind("{\"error\":", 0) == 0) << bad;
    }
    EXPECT_EQ(client_->Get("/api/download?what=txt", auth())->body, edited);
    ASSERT_EQ(post("/api/song?transpose=2&tempo=90")->status, 200);
    ASSERT_EQ(post("/api/undo")->status, 200);
    ASSERT_EQ(post("/api/undo")->status, 200);
    // Two steps were made, the edit and the song change, so the third undo has nothing left and
    // gets 409. This also shows that the refused edits above added no step.
    EXPECT_TRUE(isJsonError(post("/api/undo"), 409));
    EXPECT_EQ(client_->Get("/api/download?what=txt", auth())->body, imported);
    ASSERT_EQ(post("/api/save?name=twinkle.txt")->status, 200);
    EXPECT_EQ(readFile(workspace_ + "/twinkle.txt"), imported);
    // Another page has a song of its own.
    EXPECT_TRUE(isJsonError(client_->Get("/api/song", auth("p2")), 404));
}

TEST_F(Studio, WarningsNameTheirNotes) {
    // The second note's lyric is one the example voicebank lacks.
    std::string score = score_;
    const std::string second = "<text>ra</text>";
    // Replaces only the first match. The text must be present, since replace throws when find
    // returns npos.
    score.replace(score.find(second), second.size(), "<text>xyz</text>");
    auto r = open("odd.musicxml", score);
    ASSERT_TRUE(r && r->status == 200);
    // The body is JSON, so the quotes around the lyric arrive with backslashes. The upload still
    // succeeds with 200: an unknown lyric is a warning, not an error.
    EXPECT_NE(r->body.find("lyric \\\"xyz\\\" is not in"), std::string::npos) << r->body.substr(0, 400);
    // Note numbers start at 0, so the second note is ID#1.
    EXPECT_NE(r->body.find("ID#1 (measure 1)"), std::string::npos);
    EXPECT_NE(r->body.find("\"lyric\":\"xyz\",\"note\":60"), std::string::npos);
}

TEST(StudioToken, RandomAndComparedWhole) {
    std::string a, b, error;
    ASSERT_TRUE(koe_studio::makeToken(&a, &error));
    ASSERT_TRUE(koe_studio::makeToken(&b, &error));
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(koe_studio::tokensEqual(a, a));
    EXPECT_FALSE(koe_studio::tokensEqual("", a));
    // A token cut short and one with an extra character share all their common characters with the
    // real one, so the lengths have to count too.
    EXPECT_FALSE(koe_studio::tokensEqual(a.substr(0, 31), a));
    EXPECT_FALSE(koe_studio::tokensEqual(a + "x", a));
}

TEST(StudioSongEdit, KeepsEveryOtherByte) {
    const std::string song = "[Tempo]\r\n120\r\n[ID#0]\r\nLength=480\r\nNote#=60\r\nLyric=a\r\n\r\n[ID#1]\r\nNote#=126\r\n";
    std::string s = song;
    ASSERT_TRUE(koe_studio::setNoteValue(&s, 0, "Lyric", "ka"));
    // Only the value changes: the CRLF line ends, the blank line between the sections and the
    // other note stay as they were.
    EXPECT_EQ(s, "[Tempo]\r\n120\r\n[ID#0]\r\nLength=480\r\nNote#=60\r\nLyric=ka\r\n\r\n[ID#1]\r\nNote#=126\r\n");
    // This note has no such line yet, so setting the value has to add one.
    ASSERT_TRUE(koe_studio::setNoteValue(&s, 1, "Dynamics", "64"));
    EXPECT_EQ(koe_studio::noteValue(s, 1, "Dynamics"), "64");
    EXPECT_FALSE(koe_studio::setNoteValue(&s, 2, "Lyric", "x"));
    // The result counts both notes, including the one held at the limit: 60 + 3 gives 63, while
    // 126 + 3 would be 129 and stops at 127.
    EXPECT_EQ(koe_studio::transposeSong(&s, 3), 2);
    EXPECT_EQ(koe_studio::noteValue(s, 0, "Note#"), "63");
    EXPECT_EQ(koe_studio::noteValue(s, 1, "Note#"), "127");  // kept within MIDI's range
    ASSERT_TRUE(koe_studio::setSectionLine(&s, "Tempo", "90"));
    // The tempo is a bare line without a key. The 14 characters reach the bracket of the next
    // section, which shows that the shorter value left no remnant of the old one.
    EXPECT_EQ(s.substr(0, 14), "[Tempo]\r\n90\r\n[");
}

}  // namespace
