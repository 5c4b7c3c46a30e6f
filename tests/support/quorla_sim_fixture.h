#pragma once
// quorla-sim run as a person runs it, for the tests: its exit status, what it prints on each
// stream, in a folder of the test's own; and the pictures it draws, parsed and rendered.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace fs = std::filesystem;

inline std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class QuorlaSim : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterised test's name holds a '/': one folder, not a folder within another
        // that would be left behind.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        folder = fs::temp_directory_path() / ("quorla-sim-test-" + std::to_string(getpid()) + "-" + name);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // `environment`: VARIABLE=VALUE words set for this run alone.
    Outcome Run(const std::vector<std::string>& args, const std::string& input = "", const std::string& environment = "") {
        return RunCommandLine(args, input, (environment.empty() ? "" : "env " + environment + " ") + Quoted(QUORLA_SIM));
    }

    // As a person runs it who types its bare name, found through PATH, in folder `in`.
    Outcome RunByNameIn(const fs::path& in, const std::vector<std::string>& args) {
        const std::string bin = fs::path(QUORLA_SIM).parent_path().string();
        return RunCommandLine(args, "", "cd " + Quoted(in.string()) + " && env -u QUORLA_SIM_I386 PATH=" + Quoted(bin) + ":\"$PATH\" quorla-sim");
    }

    // As a person runs it at a terminal: `out` is everything the terminal showed, both streams.
    Outcome RunOnTerminal(const std::vector<std::string>& args) {
        std::vector<std::string> words = {QUORLA_SIM};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int terminal = -1;
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child < 0) return {-1, "", "no pseudo-terminal"};
        if (child == 0) {
            execv(QUORLA_SIM, argv.data());
            _exit(127);
        }
        std::string shown;
        char chunk[4096];
        for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0) shown.append(chunk, static_cast<size_t>(n));
        close(terminal);
        int status = 0;
        if (waitpid(child, &status, 0) != child) return {-1, shown, "not waited for"};
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown, ""};
    }

    Outcome RunCommandLine(const std::vector<std::string>& args, const std::string& input, std::string command) {
        for (const std::string& arg : args) command.append(" ").append(Quoted(arg));
        const fs::path err = folder / "stderr", in = folder / "stdin";
        std::ofstream(in) << input;
        command += " <" + Quoted(in.string()) + " 2>" + Quoted(err.string());
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        const int status = pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, Slurp(err)};
    }

    fs::path folder;
    const std::string example = REGIONFLAGS_SOURCE_DIR "/examples/two-staves.json";
    const std::string trio = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/MozartTrio.musicxml";
};

// A picture: well-formed, rendered by librsvg to a PNG, and its marks of each kind counted.
struct Picture {
    pugi::xml_document document;
    size_t Count(const std::string& cls) const {
        return document.select_nodes(("//*[@class='" + cls + "']").c_str()).size();
    }
};

inline void LoadPicture(const fs::path& svg, Picture& picture) {
    ASSERT_TRUE(picture.document.load_file(svg.c_str())) << svg << " is not well-formed";
    ASSERT_STREQ(picture.document.document_element().name(), "svg");
    if (std::string(RSVG_CONVERT).empty()) GTEST_FAIL() << "rsvg-convert (Debian's librsvg2-bin) is not installed";
    const fs::path png = fs::path(svg).replace_extension(".png");
    ASSERT_EQ(std::system((Quoted(RSVG_CONVERT) + " " + Quoted(svg.string()) + " -o " + Quoted(png.string())).c_str()), 0);
    ASSERT_EQ(Slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

