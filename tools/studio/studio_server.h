#pragma once
// koe-studio's server: one page on 127.0.0.1 that imports a score, draws it, renders it
// and lets its notes be changed, on koe's own libraries (import, plot, render).
//
// Every request must carry the run's token (query "token" or header X-Koe-Token); a page
// names itself with a random id (query "page" or header X-Koe-Page), under which the server
// keeps its song, the song's earlier versions (undo) and its last render. Errors are JSON
// objects {"error": "one readable line"} with a 4xx or 5xx status.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace koe_studio {

struct StudioOptions {
    std::string host = "127.0.0.1";        // the only address bound
    int port = 0;                          // 0: a free port the kernel picks
    std::string workspace;                 // folder of the scores and songs
    std::vector<std::string> voicebanks;   // folders holding an oto.ini
    size_t maxUploadBytes = 16u << 20;     // a score or song sent or opened: 16 MiB, ten times a long opera's MusicXML
    double maxRenderSeconds = 15.0 * 60;   // longest song rendered: 15 minutes
    int maxPages = 16;                     // pages kept at once; the one unused longest is dropped
};

class StudioServer {
public:
    StudioServer();
    ~StudioServer();
    StudioServer(const StudioServer&) = delete;
    StudioServer& operator=(const StudioServer&) = delete;

    // Opens the workspace, checks the voicebanks, makes the token and binds the port.
    // False with a one-line reason in *error.
    bool start(const StudioOptions& options, std::string* error);
    // The port bound (after start).
    int port() const;
    // The run's token and the page's address with it.
    const std::string& token() const;
    std::string url() const;
    // Serves until stop() is called (from another thread or a signal handler's thread).
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace koe_studio
