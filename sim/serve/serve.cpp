/*
 * Runs the editing page's HTTP server on the loopback address and keeps one EditingSession behind
 * it. It first checks that every page asset exists, then reads the score, binds a port and makes a
 * random token. Every request goes through one pre-routing check of host and token, plus header
 * and origin for changes, before a route calls the session. The event stream polls AwaitEvent in a
 * loop. A stopper thread waits on the blocked stop signals and then ends the streams and the
 * server. After listen returns, every child is ended and the stopper is joined.
 */
#include "sim/serve/serve.h"

#include <malloc.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <httplib.h>

#include "sim/common/input_error.h"
#include "sim/common/json_text.h"
#include "sim/common/printable_text.h"
#include "sim/serve/editing_session.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// The page's files and the scripts it runs, each by its one address: nothing else of the
// file system is served.
struct Asset {
    // The exact request path the asset answers to, registered as its own GET route.
    const char* address;
    // A relative name is joined to QUORLA_SIM_PAGE by PageFile; an absolute one is used as it
    // stands.
    const char* file;  // under QUORLA_SIM_PAGE, or absolute
    const char* type;
};
// Serve refuses to start unless each of these files exists, so a route never answers for an asset
// that was not installed at startup.
const Asset kAssets[] = {
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/verovio-module.mjs", QUORLA_SIM_VEROVIO "/verovio-module.mjs", "text/javascript; charset=utf-8"},
    {"/verovio.mjs", QUORLA_SIM_VEROVIO "/verovio.mjs", "text/javascript; charset=utf-8"},
    {"/tone.js", "node_modules/tone/build/Tone.js", "text/javascript; charset=utf-8"},
    {"/midi.js", "node_modules/@tonejs/midi/build/Midi.js", "text/javascript; charset=utf-8"},
};

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string rather
// than throwing.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// For example, "app.js" becomes QUORLA_SIM_PAGE/app.js, while a path starting with "/" is kept
// unchanged.
fs::path PageFile(const char* file) { return fs::path(file).is_absolute() ? fs::path(file) : fs::path(QUORLA_SIM_PAGE) / file; }

// Fills 24 bytes from getrandom, looping because a call may return fewer than asked, and throws if
// a call fails. Each byte becomes two hex digits, high nibble first, so 0xA3 gives "a3" and the
// token is 48 characters.
std::string NewToken() {
    unsigned char bytes[24];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw InputError("no random token for the server");
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) token += {kHex[b >> 4], kHex[b & 15]};
    return token;
}

// Compares in time independent of where the two differ.
bool SameText(const std::string& a, const std::string& b) {
    // A length mismatch returns at once, so only the contents are compared in even time. Each pair
    // of bytes is XORed and ORed into `differ`, which stays zero only if every byte matches.
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (size_t k = 0; k < a.size(); ++k) differ |= static_cast<unsigned char>(a[k] ^ b[k]);
    return differ == 0;
}

// Skips spaces and semicolons, takes each pair up to the next ';' and returns what follows "name="
// in the first pair that starts with it. For "a=1; quorla-sim-8080=xyz", the first pair is passed
// over and "xyz" is returned. A missing cookie gives "", which fails SameText against the token.
std::string CookieValue(const std::string& cookies, const std::string& name) {
    size_t at = 0;
    while (at < cookies.size()) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        const size_t end = cookies.find(';', at);
        const std::string pair = cookies.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The test needs the '=' right after the name, so a cookie named "quorla-sim-80800" never
        // matches "quorla-sim-8080".
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

// Cleared only by the stopper thread. The event streams read it to end their loops, and Serve
// reads it after listen to tell a signal from the server ending by itself.
volatile sig_atomic_t gServing = 1;

// A file's name as a Content-Disposition header may carry it: no quote, backslash or control.
std::string Attachment(const std::string& name) {
    std::string quoted;
    // Replaces each quote, backslash, control byte and DEL with '_', so the name cannot close the
    // quoted filename or split the header; a"b becomes a_b.
    for (char c : name) quoted += (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '_' : c;
    return quoted;
}

}  // namespace

int Serve(const ServeOptions& options) {
    for (const Asset& asset : kAssets)
        if (!fs::exists(PageFile(asset.file)))
            throw InputError("the page's scripts are not installed (" + PageFile(asset.file).string() +
                             "): run scripts/ensure-engraver, which installs them with npm");
    SessionOptions sessionOptions;
    // The link target of /proc/self/exe, so each command's child runs this same binary.
    sessionOptions.program = fs::read_symlink("/proc/self/exe").string();
    sessionOptions.plugin = options.plugin;
    sessionOptions.timeoutSeconds = options.timeoutSeconds;
    sessionOptions.mostInputMegabytes = options.mostInputMegabytes;

    // The stops are taken by one thread, never by a thread of the server's in the middle of its work.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    // Blocked here, before the session, server or stopper threads exist, so every thread made
    // later inherits the mask and only the stopper's sigwait takes these signals.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a page closed mid-answer is that answer's failure alone

    // The answers are made on the server's many threads: one heap among them, so that what
    // one answer freed serves the next, and the server's memory stays near a run's.
    mallopt(M_ARENA_MAX, 1);
    // Built before the token and the port, so a score that is refused throws here and nothing ever
    // listens.
    EditingSession session(sessionOptions, options.score);
    const std::string token = NewToken();
    httplib::Server server;
    // With a port given, binding to it either succeeds or yields -1. Otherwise the library picks a
    // free port and returns it. If --port 8080 is taken, the result is -1 and the message names
    // ":8080".
    const int port = options.port > 0 ? (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1)
                                      : server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw InputError("the server could not listen on 127.0.0.1" + (options.port > 0 ? ":" + std::to_string(options.port) : std::string()));
    const std::string ours = std::to_string(port);
    // The cookie's name carries the port because browsers do not separate cookies by port, so two
    // servers on one host keep separate tokens.
    const std::string cookie = "quorla-sim-" + ours;
    const std::vector<std::string> hosts = {"127.0.0.1:" + ours, "localhost:" + ours};
    const std::vector<std::string> origins = {"http://127.0.0.1:" + ours, "http://localhost:" + ours};

    // Each page open holds a thread with its event stream: room for several tabs and their requests.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // A score a little past --max-input reaches the reader, which refuses it as the command line
    // does; one far past it is refused by the library unread.
    server.set_payload_max_length((options.mostInputMegabytes + 1) * 1024 * 1024);
    // Every request passes through here, in order: headers are set, then Host, then token, then
    // the extra rule for changes. Returning Unhandled lets the route run.
    server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Cache-Control", "no-store");
        auto refuse = [&](const std::string& why) {
            response.status = 403;
            response.set_content(why + "\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        };
        // A page of another site that reaches this port through a name of its own (DNS
        // rebinding) names its own host here.
        const std::string host = request.get_header_value("Host");
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return refuse("refused: this server answers to 127.0.0.1:" + ours + " alone");
        // The query parameter is tried first, then the script's header, and the cookie last.
        const std::string given = request.has_param("token") ? request.get_param_value("token")
                                  : request.has_header("X-Quorla-Sim-Token") ? request.get_header_value("X-Quorla-Sim-Token")
                                                                              : CookieValue(request.get_header_value("Cookie"), cookie);
        if (!SameText(given, token)) return refuse("refused: open the address quorla-sim serve printed, with its token");
        if (request.method != "GET" && request.method != "HEAD") {
            // Only the page's own script sends the header (another site's would need this
            // server's leave, which it never gives), and a browser names the page's origin.
            const std::string origin = request.get_header_value("Origin");
            // A request other than GET or HEAD must carry the header. An Origin, when one is sent,
            // must be one of the two page origins; a request with no Origin passes on the header
            // alone.
            if (!request.has_header("X-Quorla-Sim-Token") ||
                (!origin.empty() && std::find(origins.begin(), origins.end(), origin) == origins.end()))
                return refuse("refused: a change comes from the page itself");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
        // index.html is read on each request. The cookie set here lets later requests succeed
        // without the token in the address.
        std::string page = FileText(PageFile("index.html"));
        const std::string mark = "{{TOKEN}}";
        // Each search restarts from the beginning. The token is hex and cannot contain the mark,
        // so the loop ends.
        for (size_t at; (at = page.find(mark)) != std::string::npos;) page.replace(at, mark.size(), token);
        response.set_header("Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
                            "img-src 'self' data: blob:; worker-src 'self' blob:; media-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
        response.set_content(page, "text/html; charset=utf-8");
    });
    // Sent as they are: the library would compress a script of megabytes (Verovio's) for
    // seconds on every load; over the loopback, bytes cost nothing.
    for (const Asset& asset : kAssets)
        server.Get(asset.address, [asset](const httplib::Request&, httplib::Response& response) {
            // Shared ownership keeps the bytes alive while the provider is called after the
            // handler has returned. The min clamps the last chunk to what remains.
            auto bytes = std::make_shared<std::string>(FileText(PageFile(asset.file)));
            response.set_content_provider(bytes->size(), asset.type, [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                return sink.write(bytes->data() + offset, std::min(length, bytes->size() - offset));
            });
        });

    auto json = [](httplib::Response& response, const nlohmann::json& body, int status = 200) {
        response.status = status;
        response.set_content(JsonText(body), "application/json; charset=utf-8");
    };
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    server.Get("/api/state", [&](const httplib::Request&, httplib::Response& response) { json(response, session.State()); });
    server.Get("/api/notes", [&](const httplib::Request&, httplib::Response& response) { json(response, session.Notes()); });
    // ?first=M&last=N: those measures alone, for a first page drawn before the whole score is.
    server.Get("/api/notation", [&](const httplib::Request& request, httplib::Response& response) {
        // Only 1 to 7 digits are accepted, so stoi cannot overflow or throw. "12" gives 12, while
        // "", "-3" or "12345678" give the default.
        auto measure = [&](const char* name, int otherwise) {
            const std::string text = request.get_param_value(name);
            return !text.empty() && text.size() < 8 && text.find_first_not_of("0123456789") == std::string::npos ? std::stoi(text) : otherwise;
        };
        response.set_content(session.NotationDocument(measure("first", 1), measure("last", INT_MAX)), "application/xml; charset=utf-8");
    });
    server.Get("/api/playback", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(session.PlaybackDocument(), "application/xml; charset=utf-8");
    });
    server.Get("/api/score", [&](const httplib::Request&, httplib::Response& response) {
        std::string name;
        const std::string bytes = session.CurrentFile(name);
        response.set_header("Content-Disposition", "attachment; filename=\"" + Attachment(name) + "\"");
        response.set_content(bytes, "application/octet-stream");
    });
    // Each change of the session as it happens: its state, whenever it changes.
    server.Get("/api/events", [&](const httplib::Request&, httplib::Response& response) {
        // With seen at 0, the first AwaitEvent does not wait and returns the current state, whose
        // version is never 0. Later calls wait up to 15 s. An unchanged version sends an SSE
        // comment to keep the connection alive. The loop ends when the server stops or a write
        // fails.
        response.set_chunked_content_provider("text/event-stream", [&session](size_t, httplib::DataSink& sink) {
            uint64_t seen = 0;
            while (gServing && sink.is_writable()) {
                const nlohmann::json state = session.AwaitEvent(seen, std::chrono::milliseconds(seen == 0 ? 0 : 15000));
                if (state["version"].get<uint64_t>() == seen) {
                    if (!sink.write(": still here\n\n", 14)) break;
                    continue;
                }
                seen = state["version"].get<uint64_t>();
                const std::string event = "data: " + state.dump() + "\n\n";
                if (!sink.write(event.data(), event.size())) break;
            }
            sink.done();
            return true;
        });
    });
    server.Post("/api/run", [&](const httplib::Request& request, httplib::Response& response) {
        // Parsing without exceptions: malformed JSON yields a discarded value, which fails
        // is_object and gets 400.
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("item") || !body.contains("region")) return json(response, {{"error", "a run names an item and a region"}}, 400);
        try {
            const nlohmann::json& r = body["region"];
            // at() throws on a missing key and get<int> on a wrong type; both are answered with
            // 400 below. Missing positions default to the whole measure, as PageRegion does.
            PageRegion region{r.at("startMeasure").get<int>(), r.at("startStaff").get<int>(), r.at("endMeasure").get<int>(),
                              r.at("endStaff").get<int>(), r.value("startPosition", 0), r.value("endPosition", 0x7FFFFFFF)};
            const std::string refused = session.Start(body["item"].get<int>(), region, body.value("hiddenLayers", std::vector<int>{}));
            // 409 means the session refused the command, for example because one is already
            // running or the item is greyed.
            if (!refused.empty()) return json(response, {{"error", refused}}, 409);
            json(response, {{"started", true}});
        } catch (const nlohmann::json::exception&) {
            json(response, {{"error", "a region is four whole numbers and two positions"}}, 400);
        }
    });
    server.Get("/api/downloads", [&](const httplib::Request&, httplib::Response& response) { json(response, session.Downloads()); });
    server.Get("/api/download", [&](const httplib::Request& request, httplib::Response& response) {
        std::string name, error;
        const std::string bytes = session.Download(request.get_param_value("output"), request.get_param_value("ending"), name, error);
        // 422 carries the session's reason, such as notation asked of a JSON score.
        if (!error.empty()) return json(response, {{"error", error}}, 422);
        response.set_header("Content-Disposition", "attachment; filename=\"" + Attachment(name) + "\"");
        response.set_content(bytes, "application/octet-stream");
    });
    server.Get("/api/trace", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(session.Trace(), "text/plain; charset=utf-8");
    });
    server.Post("/api/plugin", [&](const httplib::Request& request, httplib::Response& response) {
        // The body is the plug-in file's bytes, and the name defaults to "plugin".
        const std::string refused = session.LoadPlugin(request.body, request.has_param("name") ? request.get_param_value("name") : "plugin");
        if (!refused.empty()) return json(response, {{"error", refused}}, 422);
        json(response, {{"loaded", true}});
    });
    server.Post("/api/cancel", [&](const httplib::Request&, httplib::Response& response) {
        session.Cancel();
        json(response, {{"cancelled", true}});
    });
    server.Post("/api/undo", [&](const httplib::Request&, httplib::Response& response) { json(response, {{"done", session.Undo()}}); });
    server.Post("/api/redo", [&](const httplib::Request&, httplib::Response& response) { json(response, {{"done", session.Redo()}}); });
    server.Post("/api/open", [&](const httplib::Request& request, httplib::Response& response) {
        // The body is the score file's bytes, and the name defaults to "score".
        const std::string refused = session.Open(request.body, request.has_param("name") ? request.get_param_value("name") : "score");
        if (!refused.empty()) return json(response, {{"error", refused}}, 422);
        json(response, {{"opened", true}});
    });

    // Clears gServing before Stop, so a stream woken by Stop sees it and leaves its loop.
    // server.stop then makes listen_after_bind return.
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stops, &signal);
        gServing = 0;
        session.Stop();  // the event streams end, so that the server's threads can
        server.stop();
    });
    std::printf("quorla-sim serves %s; open this address in a browser (Ctrl-C ends it):\nhttp://127.0.0.1:%d/?token=%s\n",
                PrintableText(options.score).c_str(), port, token.c_str());
    std::fflush(stdout);
    // Blocks until server.stop is called.
    server.listen_after_bind();
    // Run only after listen returns, so no new command can start while children are being killed.
    session.EndAll();
    // If gServing is still set, no signal came and the stopper is still in sigwait. SIGTERM is in
    // its set and wakes it; without this, join would wait forever.
    if (gServing) pthread_kill(stopper.native_handle(), SIGTERM);  // the server ended of itself
    stopper.join();
    return 0;
}

}  // namespace sim
