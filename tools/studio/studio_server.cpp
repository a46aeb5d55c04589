/*
 * Serves a browser page over HTTP that opens a score or song, changes its notes and renders it to
 * sound. The song lives as text in a Page, found by the id a request sends; an edit changes a copy
 * of the newest text, pushes it as a new version and has the engine read it again to build the
 * JSON answer. A render works on its own copy and streams its progress as events. Locks are taken
 * in the order page, engine, render state. start() must succeed before run() is called.
 */
#include "studio/studio_server.h"

#include <dirent.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "driver/progress.h"
#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "driver/summary.h"
#include "import/importer.h"
#include "import/text_encoding.h"
#include "plot/canvas.h"
#include "plot/song_curves.h"
#include "plot/song_picture.h"
#include "signal/random.h"
#include "straight/records.h"
#include "studio/song_edit.h"
#include "studio/token.h"
#include "studio/web_assets.h"
#include "studio/workspace.h"
#include "voicebank/voicebank_table.h"

namespace koe_studio {
namespace {

// The noise of every render starts from this seed, so that a render of the same song gives
// the same bytes and an edited note changes the sound only around it.
constexpr uint32_t kRenderSeed = 1;
// Width of the song's picture in pixels per second of song (the page zooms it), and its
// bounds (koe-plot's narrowest and widest).
constexpr double kPixelsPerSecond = 60.0;
constexpr int kMinPictureWidth = 800, kMaxPictureWidth = 20000;
// Earlier versions of a song kept for undo.
constexpr size_t kUndoDepth = 100;
// A waiting render says it is still queued this often, which also finds a closed page.
constexpr auto kQueuePoll = std::chrono::milliseconds(100);

// JSON is UTF-8, so text that is not valid UTF-8 is converted first. The bytes of a longer UTF-8
// character are all 0x80 or above and pass through as they are; only quotes, backslashes and
// control characters need an escape.
std::string jsonString(const std::string& text) {
    std::string valid;
    if (!koe_import::isValidUtf8(text)) {
        koe_import::convertReplacing(text, koe_import::TextEncoding::Utf8, &valid);
    } else {
        valid = text;
    }
    std::string out = "\"";
    for (unsigned char c : valid) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// JSON has no infinity or NaN, hence null. Six significant digits are kept: 123.45678 becomes
// 123.457. The tempo line of a song is written with this too, so that 120 stays "120" and not
// "120.000000".
std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string jsonStrings(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += jsonString(items[i]);
    }
    out += ']';
    return out;
}

// The body set here also tells the error handler in routes() that the answer already has its
// message.
void fail(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content("{\"error\":" + jsonString(message) + "}", "application/json");
}

// Only s is lowered, so tail must be given in lower case: "Song.TXT" ends with ".txt".
bool endsWith(const std::string& s, const char* tail) {
    const std::string t = tail;
    if (s.size() < t.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i]) return false;
    }
    return true;
}

struct Voicebank {
    std::string name;     // the folder's name
    std::string otoPath;  // real path of its oto.ini
    size_t syllables = 0;
    // Replaced by what addVoicebank() detects in the table's bytes; an edited lyric is converted
    // to it before it goes into the song.
    koe_import::TextEncoding encoding = koe_import::TextEncoding::Cp932;
};

// One page's song and render.
struct Page {
    // m guards the song; r the render's state and result. r is taken last and held while
    // nothing else is taken, so a render holding the engine may take it at any time.
    std::mutex m;
    std::mutex r;
    // Empty while the page exists but no open has succeeded yet, which is why the handlers test it
    // before they use back().
    std::vector<std::string> history;  // earlier versions, then the current one (back)
    std::string name;                  // the score's or song's file name
    std::vector<std::string> warnings; // the import's
    // An index into Impl::voicebanks. The default is valid because start() refuses to go on
    // without a voicebank.
    size_t voicebank = 0;
    std::string wav;                   // the last finished render (r)
    std::string svg;                   // the last picture
    // The pointer is also the render's identity: a render compares its own flag with this one to
    // learn whether it is still the page's newest. A newer render puts its flag here after setting
    // the old one.
    std::shared_ptr<std::atomic<bool>> cancel;  // of the render under way, if any (r)
    // The last render's state (r): "none", "queued", "rendering", "done", "failed" or "cancelled".
    std::string renderState = "none";
    // Read and written under pagesMutex, not under the page's own locks; page() drops the page
    // with the oldest time when there are too many.
    std::chrono::steady_clock::time_point used;
};

}  // namespace

// What the server shares between its requests. The options, voicebanks, token, folder and port are
// filled by start() before the server listens and only read afterwards, so they need no lock; the
// pages and the engine have theirs.
struct StudioServer::Impl {
    StudioOptions o;
    Workspace workspace;
    std::vector<Voicebank> voicebanks;
    std::string token;
    std::string tempDir;
    httplib::Server server;
    int port = 0;
    std::mutex pagesMutex;
    // Shared pointers, so that a page dropped from the map lives on until the requests and the
    // render that still hold it are through.
    std::map<std::string, std::shared_ptr<Page>> pages;
    // The engine's voicebank table and analysis cache are the process's: one import,
    // picture or render at a time.
    std::mutex engine;

    ~Impl() {
        // Empty when start() was not called or failed before it made the folder; there is then
        // nothing to remove.
        if (tempDir.empty()) return;
        // Only the server writes in its folder: whatever is there is a working copy.
        if (DIR* d = ::opendir(tempDir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                // The test on the first character passes over "." and "..". The folder has to be
                // empty for the rmdir() below to succeed.
                if (e->d_name[0] != '.') std::remove((tempDir + "/" + e->d_name).c_str());
            }
            ::closedir(d);
        }
        ::rmdir(tempDir.c_str());
    }

    // Loads the table once to make sure that it can be read and to count its entries, then reads
    // the file again as plain bytes to detect its encoding. The voicebank is added only at the
    // end, so a failure leaves the list as it was.
    bool addVoicebank(const std::string& dir, std::string* error) {
        char real[PATH_MAX];
        const std::string oto = dir + "/oto.ini";
        if (::realpath(oto.c_str(), real) == nullptr) {
            *error = "no voicebank table " + oto + ": " + std::strerror(errno);
            return false;
        }
        Voicebank vb;
        vb.otoPath = real;
        // realpath() gives an absolute path, so there is a '/' to find: "/banks/soft/oto.ini"
        // gives the folder "/banks/soft" and the name "soft". If oto.ini is a link, this is the
        // folder of its target.
        std::string folder = vb.otoPath.substr(0, vb.otoPath.rfind('/'));
        vb.name = folder.substr(folder.rfind('/') + 1);
        VoicebankTable table;
        if (!table.load(vb.otoPath)) {
            *error = "cannot read the voicebank table " + oto;
            return false;
        }
        vb.syllables = table.entries().size();
        std::ifstream in(vb.otoPath, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        vb.encoding = koe_import::detectEncoding(bytes);
        voicebanks.push_back(vb);
        return true;
    }

    // Finds the request's page and, with create, makes a missing one. On null the answer has
    // already been filled in, so the caller just returns. The page comes back unlocked; the caller
    // takes m or r as it needs.
    std::shared_ptr<Page> page(const httplib::Request& req, httplib::Response& res, bool create) {
        std::string id = req.get_header_value("X-Koe-Page");
        if (id.empty()) id = req.get_param_value("page");
        // The id becomes part of file names in tempDir, so a "/" or "." must not get through.
        // Without a "." in it, the names of two pages, or of a page's song and its render copy,
        // cannot meet.
        bool ok = !id.empty() && id.size() <= 64;
        for (char c : id) ok = ok && std::isalnum(static_cast<unsigned char>(c));
        if (!ok) {
            fail(res, 400, "the request names no page (a page id of 1 to 64 letters and digits)");
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(pagesMutex);
        auto it = pages.find(id);
        if (it == pages.end()) {
            if (!create) {
                fail(res, 404, "this page has no song yet: drop a score or open one from the workspace");
                return nullptr;
            }
            if (static_cast<int>(pages.size()) >= o.maxPages) {
                // The page unused for longest makes room. Its render is told to stop, since it
                // could otherwise hold the engine for a page that no longer has an entry.
                auto oldest = pages.begin();
                for (auto p = pages.begin(); p != pages.end(); ++p) {
                    if (p->second->used < oldest->second->used) oldest = p;
                }
                {
                    std::lock_guard<std::mutex> renderLock(oldest->second->r);
                    if (oldest->second->cancel) oldest->second->cancel->store(true);
                }
                pages.erase(oldest);
            }
            it = pages.emplace(id, std::make_shared<Page>()).first;
        }
        // Each lookup that succeeds counts as use, also a question about the render's state.
        it->second->used = std::chrono::steady_clock::now();
        return it->second;
    }

    // The same choice as in page(): the header first, then the parameter, which serves requests
    // that cannot set a header, such as a plain link. Use it only after page() has accepted the
    // request, as the characters are not checked here.
    std::string pageId(const httplib::Request& req) const {
        std::string id = req.get_header_value("X-Koe-Page");
        return id.empty() ? req.get_param_value("page") : id;
    }

    // The song's notes and picture as JSON; false with *error when koe cannot read it.
    // Call with the engine and the page locked.
    bool describeSong(const std::string& id, Page& p, std::string* json, std::string* error) {
        // The engine loads songs from a path, so the newest version goes to a working copy first.
        // It is written anew on each call and read twice below, by loadSong() and by
        // readBarRecords().
        const std::string path = tempDir + "/" + id + ".txt";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << p.history.back();
            // Flushing here brings out a failed write, such as on a full disk, before the engine
            // reads half a song.
            if (!out.flush()) {
                *error = "cannot write the studio's working copy of the song";
                return false;
            }
        }
        RenderJob job;
        std::ostringstream messages;
        if (!koeplot::loadSong(path, job, messages)) {
            std::string text = messages.str(), english;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                // Keeps the messages that begin with "koe: ", without those five characters, and
                // drops the other lines. "koe: a" and "koe: b" become "a; b".
                if (line.rfind("koe: ", 0) == 0) english += (english.empty() ? "" : "; ") + line.substr(5);
            }
            *error = english.empty() ? "koe cannot read this song" : english;
            return false;
        }
        const int32_t frames = koeplot::renderedFrames(job);
        // Written as !(tempo > 0) so that a NaN is turned down as well.
        if (frames <= 0 || !(job.tempo > 0)) {
            *error = "the song has nothing to sing (no note, or a tempo that is not positive)";
            return false;
        }
        koeplot::SongCurves curves = koeplot::computeSongCurves(job, 0, frames, nullptr);
        curves.bars = koeplot::readBarRecords(path);
        const double seconds = frames * job.configParams.frameShiftMs / 1000.0;
        // A song of 10 seconds would get 600 pixels and is widened to 800; one of 100 seconds gets
        // 6000; from about 333 seconds on the width stays at 20000.
        const int width = static_cast<int>(std::clamp(seconds * kPixelsPerSecond, double(kMinPictureWidth),
                                                      double(kMaxPictureWidth)));
        char info[96];
        std::snprintf(info, sizeof info, "  \u2014  tempo %g, %zu notes", curves.tempo, curves.notes.size());
        koeplot::SongLayout layout = koeplot::layOutSong(curves, width, 0, seconds, false, p.name + info);
        koeplot::Canvas canvas(koeplot::ImageFormat::Svg, layout.width, layout.height);
        koeplot::drawSong(canvas, layout, curves, nullptr);
        std::string svg;
        if (!canvas.encode(&svg, error)) return false;
        // Stored once nothing after it can return false, so a song that cannot be read leaves the
        // page's former picture in place.
        p.svg = svg;
        const double msPerFrame = job.configParams.frameShiftMs;
        std::string notes = "[";
        for (size_t i = 0; i < curves.notes.size(); ++i) {
            const koeplot::PlotNote& n = curves.notes[i];
            const std::string& song = p.history.back();
            // Length, dynamics and vibrato delay are taken from the song's text and sent as
            // strings, so a line the block lacks shows as "" and not as 0. Start and end are in
            // seconds, x, x2 and y in the picture's pixels: frame 200 at 5 ms a frame starts at
            // second 1.
            notes += std::string(i ? "," : "") + "{\"id\":" + std::to_string(n.id) + ",\"lyric\":" + jsonString(n.lyric) +
                     ",\"note\":" + std::to_string(n.noteNumber) + ",\"length\":" +
                     jsonString(noteValue(song, n.id, "Length")) + ",\"dynamics\":" +
                     jsonString(noteValue(song, n.id, "Dynamics")) + ",\"vibratoDelay\":" +
                     jsonString(noteValue(song, n.id, "VibratoDelay")) +
                     ",\"start\":" + jsonNumber(n.startFrame * msPerFrame / 1000.0) +
                     ",\"end\":" + jsonNumber(n.endFrame * msPerFrame / 1000.0) +
                     ",\"x\":" + jsonNumber(layout.xOfSecond(n.startFrame * msPerFrame / 1000.0)) +
                     ",\"x2\":" + jsonNumber(layout.xOfSecond(n.endFrame * msPerFrame / 1000.0)) +
                     ",\"y\":" + jsonNumber(layout.yOfNote(n.noteNumber)) +
                     ",\"silent\":" + (n.silent ? "true" : "false") + ",\"reason\":" + jsonString(n.silentReason) + "}";
        }
        notes += "]";
        *json = "{\"name\":" + jsonString(p.name) + ",\"voicebank\":" + std::to_string(p.voicebank) +
                ",\"seconds\":" + jsonNumber(seconds) + ",\"tempo\":" + jsonNumber(curves.tempo) +
                ",\"warnings\":" + jsonStrings(p.warnings) + ",\"undo\":" + (p.history.size() > 1 ? "true" : "false") +
                ",\"roll\":{\"left\":" + jsonNumber(layout.roll.left) + ",\"width\":" + jsonNumber(layout.roll.width()) +
                ",\"top\":" + jsonNumber(layout.roll.top) + ",\"bottom\":" + jsonNumber(layout.roll.bottom) +
                ",\"pictureWidth\":" + std::to_string(layout.width) + ",\"pictureHeight\":" +
                std::to_string(layout.height) + "},\"notes\":" + notes + ",\"svg\":" + jsonString(svg) + "}";
        return true;
    }

    // Answers with the page's song, or the reason it cannot be read (the edit that made it
    // unreadable is then taken back).
    void answerSong(const std::string& id, Page& p, httplib::Response& res, bool undoOnFailure) {
        // The caller already holds the page's m, so the engine comes second here. The lock covers
        // describeSong() as a whole, up to the finished JSON.
        std::lock_guard<std::mutex> lock(engine);
        std::string json, error;
        if (describeSong(id, p, &json, &error)) {
            res.set_content(json, "application/json");
            return;
        }
        // The caller has just pushed the version that failed, so taking off the back restores the
        // one before. The size test keeps the history from becoming empty.
        if (undoOnFailure && p.history.size() > 1) p.history.pop_back();
        fail(res, 422, error);
    }

    // Keeps the current version and up to kUndoDepth earlier ones: the push that makes 102 drops
    // the oldest, leaving 101. Call with the page locked.
    void pushVersion(Page& p, std::string song) {
        p.history.push_back(std::move(song));
        if (p.history.size() > kUndoDepth + 1) p.history.erase(p.history.begin());
    }

    void routes();
    void render(const std::string& id, const std::shared_ptr<Page>& p, httplib::DataSink& sink);
};

// Called once by start(). Handlers may run on several threads at once, so those that work on a
// page look it up with page(), lock it and only then read its history.
void StudioServer::Impl::routes() {
    server.set_payload_max_length(o.maxUploadBytes);
    // Runs ahead of the routes, so the script and the style sheet need the token as well. The
    // parameter is the fallback because the address from url() carries the token that way.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        std::string given = req.get_header_value("X-Koe-Token");
        if (given.empty()) given = req.get_param_value("token");
        if (!tokensEqual(given, token)) {
            fail(res, 403, "this page needs the address koe-studio printed when it started (with its token)");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        // The library also comes here for the statuses that fail() has set; those answers have a
        // body and stay as they are.
        if (!res.body.empty()) return;
        if (res.status == 413 && req.get_header_value("Content-Type") == "application/x-www-form-urlencoded") {
            // The HTTP library reads a form's body only up to 8 KiB.
            fail(res, 413, "send the file as application/octet-stream (a form's body is limited to 8 KiB)");
        } else if (res.status == 413) {
            fail(res, 413, "the file is larger than the studio's limit of " +
                               std::to_string(o.maxUploadBytes / (1024 * 1024)) + " MB");
        } else if (res.status == 404) {
            fail(res, 404, "no such page or request");
        } else {
            fail(res, res.status, "the request could not be served");
        }
    });
    // By the time this runs, the lock_guards of the handler that threw have been unwound, so
    // neither its page nor the engine stays locked.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        fail(res, 500, "the studio failed on this request (out of memory?); the workspace is unchanged");
    });

    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        std::string html(kStudioHtml);
        const std::string mark = "{{TOKEN}}";
        // Each search starts again from the beginning, so the loop ends only if the token does not
        // itself contain the mark.
        for (size_t at; (at = html.find(mark)) != std::string::npos;) html.replace(at, mark.size(), token);
        // The page now contains the token, so the browser is told not to keep a copy.
        res.set_header("Cache-Control", "no-store");
        // Scripts fall under default-src, so they must come from this server and an inline script
        // will not run; inline styles are allowed. Pictures may also be data or blob addresses,
        // and sound may be a blob.
        res.set_header("Content-Security-Policy", "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' blob:");
        res.set_content(html, "text/html; charset=utf-8");
    });
    server.Get("/studio.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kStudioJs, "text/javascript; charset=utf-8");
    });
    server.Get("/studio.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kStudioCss, "text/css; charset=utf-8");
    });

    // Needs no page, so a browser can ask before it has opened anything. The list of files is
    // fetched from the workspace on each request.
    server.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        std::string vbs = "[";
        for (size_t i = 0; i < voicebanks.size(); ++i) {
            const Voicebank& v = voicebanks[i];
            vbs += std::string(i ? "," : "") + "{\"name\":" + jsonString(v.name) +
                   ",\"syllables\":" + std::to_string(v.syllables) + ",\"encoding\":" +
                   jsonString(koe_import::displayName(v.encoding)) + "}";
        }
        vbs += "]";
        res.set_content("{\"voicebanks\":" + vbs + ",\"files\":" + jsonStrings(workspace.list()) +
                            ",\"maxUploadBytes\":" + std::to_string(o.maxUploadBytes) +
                            ",\"maxRenderSeconds\":" + jsonNumber(o.maxRenderSeconds) + "}",
                        "application/json");
    });

    // Opens a score or song: the request's body when it has one (a dropped file), else the
    // workspace's file of that name.
    server.Post("/api/open", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.get_param_value("name");
        if (!Workspace::validName(name)) return fail(res, 400, "the file needs a plain name (no \"/\", no leading \".\")");
        size_t vb = 0;
        // Text that is not a number reads as 0, the first voicebank; "-1" wraps to a huge value,
        // which the check below turns down.
        if (req.has_param("voicebank")) vb = std::strtoul(req.get_param_value("voicebank").c_str(), nullptr, 10);
        if (vb >= voicebanks.size()) return fail(res, 400, "no such voicebank");
        std::string data, error;
        // An empty body means that no file was sent with the request, and the name is looked up in
        // the workspace.
        if (!req.body.empty()) {
            data = req.body;
        } else if (!workspace.read(name, o.maxUploadBytes, &data, &error)) {
            return fail(res, 404, error);
        }
        // Looked up only after the name, the voicebank and the data are settled, so a request
        // refused before this neither makes a page nor pushes out another.
        auto p = page(req, res, true);
        if (!p) return;
        std::lock_guard<std::mutex> pageLock(p->m);
        koe_import::ImportOptions options;
        options.voicebankPath = voicebanks[vb].otoPath;
        // A line per lyric the table lacks, naming its notes ("ID#5 (measure 2)"), which
        // the page marks in the roll.
        options.verbose = true;
        options.part = req.get_param_value("part");
        options.voice = req.get_param_value("voice");
        // Verses count from 1; a parameter that is not a number reads as 0 and is raised to 1.
        if (req.has_param("verse")) options.verse = std::max(1, std::atoi(req.get_param_value("verse").c_str()));
        std::string song;
        std::vector<std::string> warnings, parts;
        // A .txt is taken as a finished song, byte for byte but for its voicebank line; other
        // names go through the importer.
        if (endsWith(name, ".txt")) {
            song = data;
            // The song sings from the chosen voicebank, never from a table path it names.
            if (!setSectionLine(&song, "oto.ini", voicebanks[vb].otoPath)) {
                song = "[oto.ini]\n" + voicebanks[vb].otoPath + "\n" + song;
            }
        } else {
            // Held for this block only: it is taken again below for describeSong(), and a
            // std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> lock(engine);
            koe_import::ImportResult result;
            if (!koe_import::importScore(data, name, options, &result, &error)) {
                return fail(res, 422, name + ": " + error);
            }
            std::string listError;
            // The list of parts is an extra. Its result and error are not looked at, and the open
            // goes on without it.
            koe_import::listScoreParts(data, options, &parts, &listError);
            song = std::move(result.sequence);
            warnings = std::move(result.warnings);
        }
        // The page's song is replaced only by one koe can read.
        std::vector<std::string> history{song};
        // describeSong() reads from the page, so the new song is swapped in before it is tested.
        // The locals then hold the old history, name and warnings, and swapping once more brings
        // them back on failure. The new history has one version, so undo does not reach back into
        // the song that was open before.
        std::swap(history, p->history);
        std::lock_guard<std::mutex> lock(engine);
        std::string json;
        std::string oldName = name;
        std::swap(oldName, p->name);
        std::swap(warnings, p->warnings);
        if (!describeSong(pageId(req), *p, &json, &error)) {
            std::swap(history, p->history);
            std::swap(oldName, p->name);
            std::swap(warnings, p->warnings);
            return fail(res, 422, name + ": " + error);
        }
        p->voicebank = vb;
        std::lock_guard<std::mutex> renderLock(p->r);
        // The sound stored so far belongs to the song that was just replaced.
        p->wav.clear();
        // Takes off the closing brace to append one more member: {"a":1} becomes
        // {"a":1,"parts":[]}.
        json.pop_back();
        json += ",\"parts\":" + jsonStrings(parts) + "}";
        res.set_content(json, "application/json");
    });

    server.Get("/api/song", [this](const httplib::Request& req, httplib::Response& res) {
        auto p = page(req, res, false);
        if (!p) return;
        std::lock_guard<std::mutex> pageLock(p->m);
        if (p->history.empty()) return fail(res, 404, "this page has no song yet");
        // Nothing was changed here, so a failure must not take a version back.
        answerSong(pageId(req), *p, res, false);
    });

    // Changes one note: any of lyric (UTF-8), note (0 .. 127), length (ticks), dynamics
    // (0 .. 127) and vibratoDelay (percent of the note).
    server.Post("/api/edit", [this](const httplib::Request& req, httplib::Response& res) {
        auto p = page(req, res, false);
        if (!p) return;
        std::lock_guard<std::mutex> pageLock(p->m);
        if (p->history.empty()) return fail(res, 404, "this page has no song yet");
        const int id = std::atoi(req.get_param_value("id").c_str());
        // The fields are applied to a copy, so if the second one is refused, the first does not
        // reach the page either.
        std::string song = p->history.back();
        // One numeric field: the request's parameter, the key of its line in the note block, and
        // the bounds, both included.
        struct Field {
            const char* param;
            const char* key;
            long low, high;
        };
        static const Field kNumbers[] = {{"note", "Note#", 0, 127},
                                         {"length", "Length", 1, 1L << 30},
                                         {"dynamics", "Dynamics", 0, 127},
                                         {"vibratoDelay", "VibratoDelay", 0, 100}};
        bool any = false;
        for (const Field& f : kNumbers) {
            if (!req.has_param(f.param)) continue;
            const std::string v = req.get_param_value(f.param);
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // The test for an empty text is needed because strtol() then leaves end at the closing
            // zero, as it does after a good number. "60" passes and "60x" does not; a number too
            // large for a long comes back as the largest long and fails the range.
            if (v.empty() || *end != '\0' || n < f.low || n > f.high) {
                return fail(res, 400, std::string(f.param) + " must be a whole number from " + std::to_string(f.low) +
                                          " to " + std::to_string(f.high));
            }
            if (!setNoteValue(&song, id, f.key, std::to_string(n))) return fail(res, 404, "the song has no such note");
            any = true;
        }
        if (req.has_param("lyric")) {
            const std::string lyric = req.get_param_value("lyric");
            // A line break in the lyric would split its line in the song and start a line of its
            // own. The limit counts bytes, not characters: 21 kana of three bytes each make 63.
            if (lyric.empty() || lyric.size() > 64 || !koe_import::isValidUtf8(lyric) ||
                lyric.find_first_of("\r\n") != std::string::npos) {
                return fail(res, 400, "a lyric is one line of 1 to 64 bytes of UTF-8");
            }
            std::string encoded;
            // The page sends UTF-8, while the lyric is stored in the encoding of the page's
            // voicebank. A lyric that does not convert is refused instead of being stored altered.
            if (!koe_import::convertText(lyric, koe_import::TextEncoding::Utf8, voicebanks[p->voicebank].encoding,
                                         &encoded)) {
                return fail(res, 400, "the lyric cannot be written in the voicebank's encoding");
            }
            if (!setNoteValue(&song, id, "Lyric", encoded)) return fail(res, 404, "the song has no such note");
            any = true;
        }
        if (!any) return fail(res, 400, "nothing to change: give lyric, note, length, dynamics or vibratoDelay");
        // All fields of a request go into one version, so one undo takes them back together. If
        // koe cannot read the result, answerSong() removes that version again.
        pushVersion(*p, std::move(song));
        answerSong(pageId(req), *p, res, true);
    });

    // The whole song: transpose (semitones) and tempo (beats per minute).
    server.Post("/api/song", [this](const httplib::Request& req, httplib::Response& res) {
        auto p = page(req, res, false);
        if (!p) return;
        std::lock_guard<std::mutex> pageLock(p->m);
        if (p->history.empty()) return fail(res, 404, "this page has no song yet");
        std::string song = p->history.back();
        if (req.has_param("transpose")) {
            const int t = std::atoi(req.get_param_value("transpose").c_str());
            if (t < -48 || t > 48) return fail(res, 400, "transpose by -48 to 48 semitones");
            // Works on the copy, so if the tempo is refused below, the transposed text is dropped
            // with it.
            transposeSong(&song, t);
        }
        if (req.has_param("tempo")) {
            const double t = std::atof(req.get_param_value("tempo").c_str());
            // The condition is negated as a whole so that NaN, which atof() returns for "nan", is
            // refused too.
            if (!(t >= 10 && t <= 1000)) return fail(res, 400, "the tempo must be 10 to 1000 beats per minute");
            if (!setSectionLine(&song, "Tempo", jsonNumber(t))) return fail(res, 422, "the song has no tempo line");
        }
        pushVersion(*p, std::move(song));
        answerSong(pageId(req), *p, res, true);
    });

    server.Post("/api/undo", [this](const httplib::Request& req, httplib::Response& res) {
        auto p = page(req, res, false);
        if (!p) return;
        std::lock_guard<std::mutex> pageLock(p->m);
        if (p->history.size() < 2) return fail(res, 409, "nothing to undo");
        // At least one version stays behind. The one taken off is not kept anywhere, so there is
        // no way forward again.
        p->history.pop_back();
        answerSong(pageId(req), *p, res, false);
    });

    server.Post("/api/save", [this](const httplib::Request& req, httplib::Response& res) {
        auto p = page(req, res, false);
        if (!p) return;
        std::lock_guard<std::mutex> pageLock(p->m);
        if (p->history.empty()) return fail(res, 404, "this page has no song yet");
        const std::string name = req.get_param_value("name");
        if (!Workspace::validName(name) || !endsWith(name, ".txt")) {
            return fail(res, 400, "a song is saved under a plain name ending in .txt (no \"/\", no leading \".\")");
        }
        std::string error;
        // Writes the current version's bytes as they are, in the song's own encoding and line
        // ends, not the UTF-8 of the JSON answers.
        if (!workspace.write(name, p->history.back(), &error)) return fail(res, 422, error);
        res.set_content("{\"saved\":" + jsonString(name) + "}", "application/json");
    });

    server.Get("/api/download", [this](const httplib::Request& req, httplib::Response& res) {
        auto p = page(req, res, false);
        if (!p) return;
        std::lock_guard<std::mutex> pageLock(p->m);
        const std::string what = req.get_param_value("what");
        // Cuts at the last dot: "a.b.xml" gives "a.b". Without a dot rfind() returns npos and the
        // whole name stays.
        std::string base = p->name.substr(0, p->name.rfind('.'));
        if (base.empty()) base = "song";
        std::string body, type, ext;
        if (what == "wav") {
            std::lock_guard<std::mutex> renderLock(p->r);
            // Copied under r, because a finishing render replaces the sound; the lock is gone
            // again before the answer is built.
            body = p->wav, type = "audio/wav", ext = ".wav";
        } else if (what == "svg") {
            body = p->svg, type = "image/svg+xml", ext = ".svg";
        } else if (what == "txt") {
            body = p->history.empty() ? "" : p->history.back(), type = "text/plain", ext = ".txt";
        } else {
            return fail(res, 400, "download what=wav, svg or txt");
        }
        // An empty body stands for something that has not been made yet.
        if (body.empty()) return fail(res, 404, what == "wav" ? "render the song first" : "open a song first");
        std::string safe;
        // The name goes into a quoted header value, so a byte other than a letter, digit, "." or
        // "-" becomes "_": "my song.wav" gives "my_song.wav". A character of three bytes gives
        // three underscores.
        for (char c : base + ext) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
        if (req.has_param("attach")) res.set_header("Content-Disposition", "attachment; filename=\"" + safe + "\"");
        res.set_header("Cache-Control", "no-store");
        res.set_content(body, type);
    });

    server.Get("/api/render/state", [this](const httplib::Request& req, httplib::Response& res) {
        auto p = page(req, res, false);
        if (!p) return;
        // Takes r alone and not m, so the question is answered even while an edit holds the page
        // and waits for the engine.
        std::lock_guard<std::mutex> renderLock(p->r);
        res.set_content("{\"state\":" + jsonString(p->renderState) + "}", "application/json");
    });

    // Renders the page's song, streaming the progress as server-sent events ("progress",
    // then "done" or "failed"). The page keeps the stream open while it waits; a stream
    // that closes early cancels the render.
    server.Get("/api/render", [this](const httplib::Request& req, httplib::Response& res) {
        auto p = page(req, res, false);
        if (!p) return;
        // Copied because the provider below runs after this handler has returned. It also holds
        // the page by shared pointer, which keeps the page alive for the whole render even if
        // page() drops it.
        const std::string id = pageId(req);
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider("text/event-stream", [this, id, p](size_t, httplib::DataSink& sink) {
            render(id, p, sink);
            // The whole render happens in one call of the provider; done() ends the stream so that
            // it is not called again.
            sink.done();
            return true;
        });
    });
}

namespace {

// What progressEvent() needs to know. Starting last at -1 lets a first report of 0 percent
// through.
struct Progress {
    httplib::DataSink* sink;
    std::atomic<bool>* cancel;
    int last = -1;
};

// An event is its name, its data and an empty line that ends it. The data must be a single line,
// which holds for the JSON built here because jsonString() escapes line breaks. False means that
// the text could not be written, as when the page has closed the stream.
bool send(httplib::DataSink& sink, const std::string& event, const std::string& data) {
    const std::string text = "event: " + event + "\ndata: " + data + "\n\n";
    return sink.write(text.data(), text.size());
}

// The synthesis's reports as events; a page that went away cancels the render.
int progressEvent(StraightConfig*, int32_t kind, int32_t percent, void* userData) {
    // Returns 1 in all cases, also after a failed send: the render is stopped through the cancel
    // flag, which job.cancel points to as well. A percentage equal to the last one makes no event.
    auto* p = static_cast<Progress*>(userData);
    if (kind != 64 || percent == p->last) return 1;
    p->last = percent;
    // The synthesis is the render's last step but the file: its figure is the render's,
    // kept below 100 until the file is written.
    if (!send(*p->sink, "progress", "{\"percent\":" + std::to_string(std::min(percent, 99)) + "}")) {
        p->cancel->store(true);
    }
    return 1;
}

}  // namespace

// Runs in the stream's own request. It copies the song and lets the page go, registers its cancel
// flag, waits for the engine, sets up the job, synthesizes and writes the file, then keeps the
// sound in the page if no newer render has taken over. From the moment the engine is held, each
// return in the code goes through release(), directly or by way of failed().
void StudioServer::Impl::render(const std::string& id, const std::shared_ptr<Page>& p, httplib::DataSink& sink) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::string song;
    {
        std::lock_guard<std::mutex> pageLock(p->m);
        if (p->history.empty()) {
            send(sink, "failed", "{\"error\":\"this page has no song yet\"}");
            return;
        }
        song = p->history.back();
    }
    {
        // One render per page: a newer one replaces the one under way.
        std::lock_guard<std::mutex> renderLock(p->r);
        // The older render notices its flag and ends; as p->cancel is no longer its own, its
        // finish() leaves the new state alone.
        if (p->cancel) p->cancel->store(true);
        p->cancel = cancel;
        p->renderState = "queued";
    }
    // The state this render ends in, unless a newer render of the page took over.
    auto finish = [&](const char* state) {
        std::lock_guard<std::mutex> renderLock(p->r);
        if (p->cancel == cancel) {
            p->renderState = state;
            p->cancel.reset();
        }
    };
    std::unique_lock<std::mutex> lock(engine, std::defer_lock);
    // Polls instead of blocking in lock(), because a blocked thread would notice neither a cancel
    // nor a closed page. Returning from the loop leaves nothing to release, as the engine is not
    // held yet.
    while (!lock.try_lock()) {
        if (cancel->load() || !send(sink, "queued", "{}")) return finish("cancelled");
        std::this_thread::sleep_for(kQueuePoll);
    }
    {
        std::lock_guard<std::mutex> renderLock(p->r);
        if (p->cancel == cancel) p->renderState = "rendering";
    }
    // The job ends before the engine is let go: its end clears the process's voicebank table.
    std::unique_ptr<RenderJob> owned;
    // Call it once, with the engine held: unlocking a lock that is not owned throws. If an
    // exception leaves render() early, the order of declaration gives the same result, since owned
    // is destroyed before lock.
    auto release = [&] {
        owned.reset();
        lock.unlock();
    };
    // Lets the engine go before it sends, so that a slow connection does not keep other pages
    // waiting.
    auto failed = [&](const std::string& message) {
        release();
        finish("failed");
        send(sink, "failed", "{\"error\":" + jsonString(message) + "}");
    };
    // A name apart from the working copy of describeSong(). Two renders of one page share it but
    // cannot meet, as it is written with the engine held.
    const std::string songPath = tempDir + "/" + id + ".render.txt";
    const std::string wavPath = tempDir + "/" + id + ".wav";
    {
        std::ofstream out(songPath, std::ios::binary | std::ios::trunc);
        out << song;
        if (!out.flush()) return failed("cannot write the studio's working copy of the song");
    }
    send(sink, "progress", "{\"percent\":0}");
    randomSeed(kRenderSeed);
    owned = std::make_unique<RenderJob>();
    RenderJob& job = *owned;
    ConsolePolicy policy;
    policy.mayAsk = false;
    policy.fromTerminal = false;
    const bool set = setUpEngine(job, songPath, policy);
    // The copy is removed whether or not the set-up succeeded, hence the result kept in set.
    std::remove(songPath.c_str());
    if (!set) return failed("koe cannot read this song (see the picture's messages)");
    // The engine keeps a pointer to this local. That holds because release() ends the job before
    // render() returns.
    Progress progress{&sink, cancel.get()};
    straightSetCallback(job.config, kProgressAllKinds, progressEvent, &progress);
    const double seconds = koeplot::renderedFrames(job) * job.configParams.frameShiftMs / 1000.0;
    // The length is known only once the job is set up; checking here refuses a long song before
    // the costly part begins.
    if (seconds > o.maxRenderSeconds) {
        return failed("the song lasts " + formatDuration(seconds) + ", longer than the studio renders (" +
                      formatDuration(o.maxRenderSeconds) + ")");
    }
    job.cancel = cancel.get();
    job.spoolDirectory = tempDir;
    // The flag is looked at between the two steps, so a render cancelled while the song was
    // assembled does not go on to the synthesis.
    const bool made = assembleSong(job) && !cancel->load() && synthesizeSong(job);
    // Tested before made, because a cancelled render can also come back as not made and would then
    // be reported as a failure.
    if (cancel->load()) {
        release();
        finish("cancelled");
        send(sink, "failed", "{\"error\":\"the render was cancelled\"}");
        return;
    }
    if (!made) return failed("the render failed (the song is too long for memory, or an analysis is unusable)");
    if (!writeSong(job, wavPath)) return failed("cannot write the render");
    std::ifstream in(wavPath, std::ios::binary);
    // The sound is kept in memory for downloads, so the file can go at once.
    std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(wavPath.c_str());
    // Reads the job, so it has to come before release().
    const SilentNotes silent = findSilentNotes(job);
    // The engine first, then the page: the other requests lock the page before the engine.
    release();
    {
        std::lock_guard<std::mutex> renderLock(p->r);
        // If a newer render has registered its flag, this sound is dropped and the state is left
        // to that one.
        if (p->cancel == cancel) {
            p->wav = std::move(wav);
            p->renderState = "done";
            p->cancel.reset();
        }
    }
    // Sent after the sound is stored, so a page that answers "done" with a download finds it
    // there.
    send(sink, "progress", "{\"percent\":100}");
    send(sink, "done", "{\"seconds\":" + jsonNumber(seconds) + ",\"silent\":" + jsonStrings(silent.reasons) + "}");
}

StudioServer::StudioServer() : impl_(std::make_unique<Impl>()) {}
StudioServer::~StudioServer() { stop(); }

// Prepares everything that can fail before the server listens; on false, *error gives the reason.
// The port comes last, after the routes are in place.
bool StudioServer::start(const StudioOptions& options, std::string* error) {
    Impl& s = *impl_;
    s.o = options;
    if (!s.workspace.open(options.workspace, error)) return false;
    if (options.voicebanks.empty()) {
        *error = "no voicebank: give one or more with --voicebank DIR (a folder with an oto.ini)";
        return false;
    }
    for (const std::string& v : options.voicebanks) {
        if (!s.addVoicebank(v, error)) return false;
    }
    if (!makeToken(&s.token, error)) return false;
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/koe-studio.XXXXXX";
    // mkdtemp() makes the folder, open to its owner alone, and writes the final name over the X's
    // in pattern. tempDir is set only after it succeeds, so the destructor does not go looking for
    // a folder that was not made.
    if (::mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot make a folder for the renders in " + pattern + ": " + std::strerror(errno);
        return false;
    }
    s.tempDir = pattern;
    s.routes();
    // With port 0 the system picks a free one, which port() and url() then report. A failure of
    // either call ends as -1 for the check below.
    if (options.port == 0) {
        s.port = s.server.bind_to_any_port(options.host);
    } else {
        s.port = s.server.bind_to_port(options.host, options.port) ? options.port : -1;
    }
    if (s.port <= 0) {
        *error = "cannot listen on " + options.host + ":" + std::to_string(options.port) + " (in use?)";
        return false;
    }
    return true;
}

int StudioServer::port() const { return impl_->port; }
const std::string& StudioServer::token() const { return impl_->token; }
// Complete only after start() has succeeded, since the port and the token come from there.
std::string StudioServer::url() const {
    return "http://" + impl_->o.host + ":" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}
// Blocks until stop() is called. The port was bound in start(), so this only begins to serve on
// it.
void StudioServer::run() { impl_->server.listen_after_bind(); }
void StudioServer::stop() {
    // A call while the server is not running does nothing, so the destructor can make it in any
    // case.
    if (impl_ && impl_->server.is_running()) impl_->server.stop();
}

}  // namespace koe_studio
